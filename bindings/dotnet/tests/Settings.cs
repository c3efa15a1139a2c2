// Settings: what the test driver passes in environment variables.
using System;

namespace Quvelora.Tests {
    static class Settings {
        // The quvelora-keyblob program and this build's key-encoding file.
        public static string KeyblobTool => Required("QUVELORA_KEYBLOB");
        public static string KeyEncodings => Required("QUVELORA_KEY_ENCODINGS");
        // The public header, which the declarations are checked against.
        public static string Header => Required("QUVELORA_HEADER");
        // The file the library must be loaded from: a directory on the
        // library path that holds it under its versioned name only.
        public static string ExpectedLibrary => Required("QUVELORA_EXPECTED_LIBRARY");

        // The project's version, which the assembly must carry.
        public static string Version => Required("QUVELORA_EXPECTED_VERSION");
        // The length of the long stream in MiB: 32 unless
        // QUVELORA_STREAM_MIB asks for another (scripts/dotnet-long-stream.sh).
        public static long StreamMiB {
            get {
                string given = Environment.GetEnvironmentVariable("QUVELORA_STREAM_MIB");
                return string.IsNullOrEmpty(given) ? 32 : long.Parse(given);
            }
        }

        static string Required(string name) {
            string value = Environment.GetEnvironmentVariable(name);
            if (string.IsNullOrEmpty(value))
                throw new InvalidOperationException("the environment variable " + name +
                                                    " is not set");
            return value;
        }
    }
}
