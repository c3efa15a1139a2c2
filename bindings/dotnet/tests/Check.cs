// Check: the assertions of the test cases, each throwing on failure.
using System;

namespace Quvelora.Tests {
    sealed class CheckFailed : Exception {
        public CheckFailed(string message) : base(message) {}
    }

    static class Check {
        // True fails with `what` unless `condition` holds.
        public static void True(bool condition, string what) {
            if (!condition)
                throw new CheckFailed(what);
        }

        // Equal fails unless `actual` equals `expected`.
        public static void Equal<T>(T expected, T actual, string what) {
            if (!Equals(expected, actual))
                throw new CheckFailed(
                    string.Format("{0}: expected {1}, got {2}", what, expected, actual));
        }

        // Bytes fails unless `actual` holds exactly the bytes of `expected`.
        public static void Bytes(ReadOnlySpan<byte> expected, ReadOnlySpan<byte> actual,
                                 string what) {
            if (expected.Length != actual.Length)
                throw new CheckFailed(string.Format("{0}: expected {1} bytes, got {2}", what,
                                                    expected.Length, actual.Length));
            for (int i = 0; i < expected.Length; ++i)
                if (expected[i] != actual[i])
                    throw new CheckFailed(
                        string.Format("{0}: first difference at byte {1}", what, i));
        }

        // Throws runs `body` and returns the exception of type `T` it must
        // throw.
        public static T Throws<T>(Action body, string what)
            where T : Exception {
            try {
                body();
            } catch (T e) {
                return e;
            } catch (Exception e) {
                throw new CheckFailed(string.Format("{0}: expected {1}, got {2}", what,
                                                    typeof(T).Name, e.GetType().Name));
            }
            throw new CheckFailed(
                string.Format("{0}: expected {1}, nothing thrown", what, typeof(T).Name));
        }

        // Status runs `body`, which must fail with QuveloraException carrying
        // `status`.
        public static void Status(Status status, Action body, string what) {
            Equal(status, Throws<QuveloraException>(body, what).Status, what);
        }
    }
}
