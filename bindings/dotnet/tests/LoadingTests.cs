// LoadingTests: the library is found by its versioned name, from a library
// path that holds no development symlink.
using System;
using System.IO;
using System.Linq;

namespace Quvelora.Tests {
    static class LoadingTests {
        public static void AddTo(Runner runner, Fixtures fixtures) {
            runner.Add("the library loads by its versioned name", () => LoadsVersioned(fixtures));
        }

        static void LoadsVersioned(Fixtures fixtures) {
            string expected = Path.GetFullPath(Settings.ExpectedLibrary);
            string directory = Path.GetDirectoryName(expected);
            Check.Equal("libquvelora_dynamic.so.0", Path.GetFileName(expected),
                        "the library's file");
            Check.True(Directory.GetFiles(directory).All(f => f == expected),
                       "the library's directory holds nothing but the versioned file");

            Key key = fixtures.KeyOf(128);
            WhiteBoxAes.Encrypt(new byte[16], key.EncryptBlob, mode: Mode.Ecb);

            // A Linux process lists the files it maps in /proc/self/maps.
            var loaded = File.ReadAllLines("/proc/self/maps")
                             .Where(line => line.Contains("libquvelora_dynamic"))
                             .Select(line => line.Substring(line.IndexOf('/')))
                             .Distinct()
                             .ToArray();
            Check.Equal(expected, string.Join(", ", loaded), "the loaded library");
        }
    }
}
