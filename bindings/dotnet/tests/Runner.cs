// Runner: a table of named test cases, each run once, with a summary line
// and an exit code that is non-zero when any case failed or none ran.
using System;
using System.Collections.Generic;

namespace Quvelora.Tests {
    sealed class Runner {
        readonly List<KeyValuePair<string, Action>> cases_ =
            new List<KeyValuePair<string, Action>>();

        // Add registers the case `name`, whose `body` fails by throwing.
        public void Add(string name, Action body) {
            cases_.Add(new KeyValuePair<string, Action>(name, body));
        }

        // Run runs every case whose name contains `filter` (all for null)
        // and returns the process exit code.
        public int Run(string filter) {
            int passed = 0, failed = 0;
            foreach (var c in cases_) {
                if (filter != null && !c.Key.Contains(filter))
                    continue;
                try {
                    c.Value();
                    ++passed;
                } catch (Exception e) {
                    ++failed;
                    Console.WriteLine("FAILED {0}: {1}", c.Key, e);
                }
            }
            Console.WriteLine("{0} passed, {1} failed", passed, failed);
            return failed == 0 && passed > 0 ? 0 : 1;
        }
    }
}
