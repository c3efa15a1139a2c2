// DeclarationTests: Native and Status match the public header, so that a
// parameter declared `out` or a renumbered status cannot slip through.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;

namespace Quvelora.Tests {
    static class DeclarationTests {
        public static void AddTo(Runner runner) {
            runner.Add("Status has the header's names and values", StatusMatchesHeader);
            runner.Add("Native declares the header's functions and parameters",
                       FunctionsMatchHeader);
        }

        static void StatusMatchesHeader() {
            string header = File.ReadAllText(Settings.Header);
            Match body = Regex.Match(header, @"enum\s+quvelora_dynamic_status\s*\{([^}]*)\}");
            Check.True(body.Success, "the header declares enum quvelora_dynamic_status");
            // Comments may hold `=`; only `NAME = value` entries count, which
            // are the prefixed names (the short ones are given as those). The
            // binding's enum is named as the short ones.
            string entries =
                Regex.Replace(body.Groups[1].Value, @"/\*.*?\*/", "", RegexOptions.Singleline);
            var expected = new SortedDictionary<string, int>();
            foreach (Match m in Regex.Matches(
                         entries, @"QUVELORA_DYNAMIC_(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)")) {
                string v = m.Groups[2].Value;
                expected[m.Groups[1].Value] =
                    v.StartsWith("0x") ? Convert.ToInt32(v.Substring(2), 16) : int.Parse(v);
            }
            Check.True(expected.Count > 0, "the header's status enum has entries");
            var actual = new SortedDictionary<string, int>();
            foreach (Status s in Enum.GetValues(typeof(Status))) actual[s.ToString()] = (int)s;
            Check.Equal(Describe(expected), Describe(actual), "status names and values");
        }

        static void FunctionsMatchHeader() {
            string header = File.ReadAllText(Settings.Header);
            var expected = new SortedDictionary<string, string>();
            foreach (Match m in Regex.Matches(header,
                                              @"QUVELORA_DYNAMIC_API\s+int32_t\s+(\w+)\(([^)]*)\)"))
                expected[m.Groups[1].Value] =
                    string.Join(", ", m.Groups[2].Value.Split(',').Select(ManagedType));
            Check.Equal(8, expected.Count, "functions in the header");

            var actual = new SortedDictionary<string, string>();
            foreach (MethodInfo method in typeof(Native).GetMethods(BindingFlags.Public |
                                                                    BindingFlags.Static)) {
                var import = (DllImportAttribute)Attribute.GetCustomAttribute(
                    method, typeof(DllImportAttribute));
                if (import == null)
                    continue;
                string name = import.EntryPoint;
                Check.Equal(Native.Library, import.Value, name + " library");
                Check.Equal(CallingConvention.Cdecl, import.CallingConvention,
                            name + " convention");
                Check.True(import.ExactSpelling, name + " is imported with ExactSpelling");
                Check.Equal(typeof(int), method.ReturnType, name + " return type");
                actual[name] = string.Join(", ", method.GetParameters().Select(Describe));
            }
            Check.Equal(Describe(expected), Describe(actual), "declared functions");
        }

        // ManagedType is how Native must declare the C `parameter`: pointers
        // as references (never `out`, which the library would read as 0) and
        // int32_t as int.
        static string ManagedType(string parameter) {
            string type = Regex.Replace(parameter.Trim(), @"\s*\w+$", "");
            switch (type) {
                case "const uint8_t*":
                case "uint8_t*":
                    return "ref Byte";
                case "int32_t*":
                    return "ref Int32";
                case "int32_t":
                    return "Int32";
            }
            throw new CheckFailed("unexpected parameter type in the header: " + type);
        }

        static string Describe(ParameterInfo p) {
            if (!p.ParameterType.IsByRef)
                return p.ParameterType.Name;
            return (p.IsOut || p.IsIn ? "out/in " : "ref ") + p.ParameterType.GetElementType().Name;
        }

        static string Describe<T>(SortedDictionary<string, T> entries) {
            return string.Join("; ", entries.Select(e => e.Key + ": " + e.Value));
        }
    }
}
