// AssemblyTests: Quvelora.dll carries the project's version and its
// licence, where reflection and package tools read them.
using System;
using System.Linq;
using System.Reflection;

namespace Quvelora.Tests {
    static class AssemblyTests {
        public static void AddTo(Runner runner) {
            runner.Add("the assembly carries the project's version", Version);
            runner.Add("the assembly names its licence", Licence);
        }

        static Assembly Binding => typeof(WhiteBoxAes).Assembly;

        static void Version() {
            var expected = new Version(Settings.Version);
            var full = new Version(expected.Major, expected.Minor, Math.Max(expected.Build, 0), 0);
            Check.Equal(full, Binding.GetName().Version, "AssemblyVersion");
            Check.Equal(full.ToString(),
                        Binding.GetCustomAttribute<AssemblyFileVersionAttribute>().Version,
                        "AssemblyFileVersion");
            Check.Equal(Settings.Version,
                        Binding.GetCustomAttribute<AssemblyInformationalVersionAttribute>()
                            .InformationalVersion,
                        "AssemblyInformationalVersion");
        }

        static void Licence() {
            string[] licences = Binding.GetCustomAttributes<AssemblyMetadataAttribute>()
                                    .Where(a => a.Key == "License")
                                    .Select(a => a.Value)
                                    .ToArray();
            Check.Equal("Apache-2.0", string.Join(", ", licences), "the License metadata");
            string copyright = Binding.GetCustomAttribute<AssemblyCopyrightAttribute>().Copyright;
            Check.True(copyright.Contains("Apache-2.0"),
                       "the copyright names the licence: " + copyright);
        }
    }
}
