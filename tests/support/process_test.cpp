// The process helper: arguments reach the program exactly, large outputs on
// both streams never stall it, and input, environment, directory, exit code
// and timeout all behave as the tool tests rely on.
#include "support/subprocess.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qvtest::process_options;
using qvtest::run_process;

const fs::path kChild = QUVELORA_PROCESS_CHILD_PATH;

// Arguments that a shell or a careless quoting would change, each with the
// command-line text that the Microsoft C runtime splits back into it.
const struct {
    const char* arg;
    const char* quoted;
} kAwkward[] = {
    {"plain", "plain"},
    {"", "\"\""},
    {"two words", "\"two words\""},
    {"tab\there", "\"tab\there\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"\"", "\"\\\"\""},
    {"dir\\file", "dir\\file"},
    {"trailing\\", "trailing\\"},
    {"space and trailing\\", "\"space and trailing\\\\\""},
    {"two\\\\\"quoted", "\"two\\\\\\\\\\\"quoted\""},
    {"\\\\server\\share dir\\", "\"\\\\server\\share dir\\\\\""},
    {"'single'", "'single'"},
    {"$HOME;*&|<>%PATH%", "$HOME;*&|<>%PATH%"},
    {"k\xC3\xA4se \xE2\x82\xAC", "\"k\xC3\xA4se \xE2\x82\xAC\""},
};

TEST(WindowsCommandLine, QuotesEachArgumentForTheCRuntime) {
    for (const auto& c : kAwkward) {
        EXPECT_EQ(qvtest::windows_command_line({"prog", c.arg}), std::string("prog ") + c.quoted)
            << c.arg;
    }
    EXPECT_EQ(qvtest::windows_command_line({"C:\\Program Files\\x.exe", "", "a b", "c"}),
              "\"C:\\Program Files\\x.exe\" \"\" \"a b\" c");
}

// The tool tests' tables name paths and keys by placeholders: a placeholder
// left in place would still make most of their cases fail, for the wrong
// reason.
TEST(Arguments, JoinAndPlaceholders) {
    using qvtest::operator+;
    const qvtest::arguments a =
        qvtest::arguments{"--in", "{dir}/in"} + qvtest::arguments{"{k}{k}", ""};
    EXPECT_EQ(a, (qvtest::arguments{"--in", "{dir}/in", "{k}{k}", ""}));
    EXPECT_EQ(qvtest::with_values(a, {{"{dir}", "/a b/{dir}"}, {"{k}", "00"}}),
              (qvtest::arguments{"--in", "/a b/{dir}/in", "0000", ""}));
}

TEST(RunProcess, ArgumentsArriveExactlyAsGiven) {
    std::vector<std::string> args{"args"};
    std::string expected;
    for (const auto& c : kAwkward) {
        args.push_back(c.arg);
        expected += c.arg;
        expected += '\0';
    }
    const auto r = run_process(kChild, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

// More than any pipe holds, in both directions at once: the child writes its
// output while the helper is still writing its input.
TEST(RunProcess, LargeInputAndOutputsDoNotStall) {
    std::mt19937_64 rng(15);
    const qvtest::bytes data = qvtest::random_bytes(rng, 4u << 20);
    process_options options;
    options.input.assign(data.begin(), data.end());
    options.timeout = std::chrono::seconds(60);
    const auto echo = run_process(kChild, {"echo"}, options);
    EXPECT_FALSE(echo.timed_out);
    ASSERT_EQ(echo.exit_code, 0) << echo.err;
    EXPECT_TRUE(echo.out == options.input) << echo.out.size() << " bytes came back";

    const auto flood = run_process(kChild, {"flood", "3000001"}, options);
    EXPECT_FALSE(flood.timed_out);
    EXPECT_EQ(flood.exit_code, 0);
    EXPECT_EQ(flood.out, std::string(3000001, 'x'));
    EXPECT_EQ(flood.err, std::string(3000001, 'x'));
}

TEST(RunProcess, InputFromAFile) {
    const fs::path dir = qvtest::scratch_dir(QUVELORA_TEST_TMPDIR);
    const char raw[] = "line one\r\nline two\n\0binary\x1a tail";
    const std::string text(raw, sizeof raw - 1);
    qvtest::write_text(dir / "input", text);
    process_options options;
    options.input_file = dir / "input";
    const auto r = run_process(kChild, {"echo"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, text);
}

TEST(RunProcess, ExitCodeEnvironmentAndDirectory) {
    for (int code : {0, 1, 2, 42}) {
        EXPECT_EQ(run_process(kChild, {"exit", std::to_string(code)}).exit_code, code);
    }
    process_options options;
    options.environment = {{"QUVELORA_PROCESS_TEST", "a value with spaces"},
                           {"QUVELORA_PROCESS_PARENT", "replaced"}};
#if defined(_WIN32)
    _putenv_s("QUVELORA_PROCESS_PARENT", "inherited");
#else
    ::setenv("QUVELORA_PROCESS_PARENT", "inherited", 1);
#endif
    EXPECT_EQ(run_process(kChild, {"env", "QUVELORA_PROCESS_PARENT"}).out, "inherited");
    EXPECT_EQ(run_process(kChild, {"env", "QUVELORA_PROCESS_TEST"}).exit_code, 1);
    EXPECT_EQ(run_process(kChild, {"env", "QUVELORA_PROCESS_TEST"}, options).out,
              "a value with spaces");
    EXPECT_EQ(run_process(kChild, {"env", "QUVELORA_PROCESS_PARENT"}, options).out, "replaced");

    const fs::path dir = qvtest::scratch_dir(QUVELORA_TEST_TMPDIR) / "start here";
    fs::create_directories(dir);
    options.working_directory = dir;
    const auto r = run_process(kChild, {"cwd"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::equivalent(fs::path(std::u8string(r.out.begin(), r.out.end())), dir)) << r.out;
}

TEST(RunProcess, TimeoutKillsTheProgram) {
    process_options options;
    options.timeout = std::chrono::milliseconds(500);
    const auto start = std::chrono::steady_clock::now();
    const auto r = run_process(kChild, {"hang"}, options);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Starts a program that does not exist.
int start_missing_program() {
    return run_process(kChild.parent_path() / "no-such-program", {}).exit_code;
}

TEST(RunProcess, AProgramThatCannotStartFailsTheTest) {
    // The failure check runs its statement where no local is in scope.
    static int code = 0;
    EXPECT_NONFATAL_FAILURE(code = start_missing_program(), "cannot start");
    EXPECT_EQ(code, -1);
}

}  // namespace
