// Program: runs every case of the .NET binding's tests.
using System;

namespace Quvelora.Tests {
    static class Program {
        static int Main() {
            // QUVELORA_TEST_SEED repeats the data of an earlier run.
            string given = Environment.GetEnvironmentVariable("QUVELORA_TEST_SEED");
            int seed = string.IsNullOrEmpty(given) ? Environment.TickCount : int.Parse(given);
            Console.WriteLine("data seed {0}", seed);
            using (var fixtures = new Fixtures(seed)) {
                var runner = new Runner();
                LoadingTests.AddTo(runner, fixtures);
                DeclarationTests.AddTo(runner);
                ArgumentTests.AddTo(runner, fixtures);
                AgreementTests.AddTo(runner, fixtures);
                TryTests.AddTo(runner, fixtures);
                PaddingTests.AddTo(runner, fixtures);
                StreamTests.AddTo(runner, fixtures);
                AssemblyTests.AddTo(runner);
                // QUVELORA_TEST_FILTER runs only the cases whose names hold it.
                string filter = Environment.GetEnvironmentVariable("QUVELORA_TEST_FILTER");
                return runner.Run(string.IsNullOrEmpty(filter) ? null : filter);
            }
        }
    }
}
