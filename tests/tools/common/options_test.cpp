// The option parser that every tool reads its command line with.
#include "common/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quvelora::tools::declared_option;
using quvelora::tools::parse_options;
using quvelora::tools::run_command;

constexpr declared_option kOptions[] = {
    {"--mode", true},
    {"--iv", true},
    {"--out", true},
    {"--identity", false},
};

struct given_option {
    const char* name;
    const char* value;
};

struct parse_case {
    std::vector<std::string> args;
    bool help;
    std::string error;
    std::vector<given_option> given;  // every other declared option is absent
};

// The IV-like hex values stand for keys: no error may show them.
const parse_case kCases[] = {
    {{}, false, "", {}},
    {{"--mode", "ecb"}, false, "", {{"--mode", "ecb"}}},
    {{"--mode", "cbc", "--iv", "00112233", "--identity", "--out", "f"},
     false,
     "",
     {{"--mode", "cbc"}, {"--iv", "00112233"}, {"--identity", ""}, {"--out", "f"}}},
    {{"--identity"}, false, "", {{"--identity", ""}}},
    {{"--mode", ""}, false, "", {{"--mode", ""}}},
    // A value is the next argument whatever it looks like.
    {{"--out", "--help"}, false, "", {{"--out", "--help"}}},
    {{"--mode", "--iv"}, false, "", {{"--mode", "--iv"}}},
    {{"--out", "-"}, false, "", {{"--out", "-"}}},
    // Help wins over what follows it, not over what comes before.
    {{"--help"}, true, "", {}},
    {{"-h"}, true, "", {}},
    {{"--mode", "ecb", "-h", "--bogus"}, true, "", {}},
    {{"--bogus", "--help"}, false, "unknown option '--bogus' (see --help)", {}},
    // Missing values.
    {{"--mode"}, false, "--mode needs a value", {}},
    {{"--identity", "--iv"}, false, "--iv needs a value", {}},
    // Repeats, with or without a value, the same or another.
    {{"--mode", "ecb", "--mode", "cbc"}, false, "--mode is given more than once", {}},
    {{"--mode", "ecb", "--mode", "ecb"}, false, "--mode is given more than once", {}},
    {{"--iv", "00112233", "--out", "x", "--iv", "00112233"},
     false,
     "--iv is given more than once",
     {}},
    {{"--identity", "--identity"}, false, "--identity is given more than once", {}},
    {{"--mode", "", "--mode", ""}, false, "--mode is given more than once", {}},
    // "--opt=value" is "--opt value"; the value may be empty or hold '='.
    {{"--iv=00112233", "--out=a=b"}, false, "", {{"--iv", "00112233"}, {"--out", "a=b"}}},
    {{"--mode="}, false, "", {{"--mode", ""}}},
    {{"--mode=ecb", "--mode", "cbc"}, false, "--mode is given more than once", {}},
    {{"--identity=yes"}, false, "--identity takes no value", {}},
    // Unknown arguments are described, never repeated.
    {{"--key=00112233"}, false, "unknown option '--key=...' (see --help)", {}},
    {{"--mode", "ecb", "00112233"}, false, "unexpected argument 3 (see --help)", {}},
    {{"--identity", "00112233"}, false, "unexpected argument 2 (see --help)", {}},
    {{"--MODE", "ecb"}, false, "unknown option '--MODE' (see --help)", {}},
    {{"-m", "ecb"}, false, "unknown option '-m' (see --help)", {}},
    {{"-mode", "ecb"}, false, "unknown option '-mode' (did you mean --mode?)", {}},
    {{"-iv=00112233"}, false, "unknown option '-iv=...' (did you mean --iv?)", {}},
    {{"-"}, false, "unexpected argument 1 (see --help)", {}},
    {{"mode", "ecb"}, false, "unexpected argument 1 (see --help)", {}},
    {{""}, false, "unexpected argument 1 (see --help)", {}},
    {{"--"}, false, "unknown option '--' (see --help)", {}},
};

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += "[" + a + "]";
    return out;
}

TEST(Options, ParseTable) {
    for (const parse_case& c : kCases) {
        SCOPED_TRACE(joined(c.args));
        const auto parsed = parse_options(kOptions, c.args);
        EXPECT_EQ(parsed.help, c.help);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
        EXPECT_EQ(parsed.error.find("0011"), std::string::npos);
        if (c.help || !c.error.empty()) continue;
        for (const declared_option& option : kOptions) {
            const given_option* expected = nullptr;
            for (const auto& g : c.given)
                if (option.name == g.name) expected = &g;
            EXPECT_EQ(parsed.values.given(option.name), expected != nullptr) << option.name;
            EXPECT_EQ(parsed.values.value(option.name, "fallback"),
                      expected ? expected->value : "fallback")
                << option.name;
        }
    }
}

// The values are views of the arguments themselves, so parsing leaves no
// copy of a key behind.
TEST(Options, ValuesAreTheArgumentsNotCopies) {
    const std::vector<std::string> args = {"--iv", "00112233445566778899aabbccddeeff"};
    const auto parsed = parse_options(kOptions, args);
    ASSERT_TRUE(parsed.error.empty());
    EXPECT_EQ(parsed.values.value("--iv").data(), args[1].data());
    EXPECT_EQ(parsed.values.value("--mode").size(), 0u);
    EXPECT_FALSE(parsed.values.given("--undeclared"));
}

// run_command: help on standard output, errors as one line on standard
// error naming the program, the body's exit code passed on, and the body
// never run for help or a parse error.
TEST(Options, RunCommandTable) {
    const struct {
        std::vector<std::string> args;
        int body_code;
        const char* body_error;
        int code;
        bool body_runs;
        std::string out, err;
    } cases[] = {
        {{"--help"}, 0, "", 0, false, "usage: tool\n", ""},
        {{"--mode", "ecb", "-h"}, 0, "", 0, false, "usage: tool\n", ""},
        {{"--bogus"}, 0, "", 2, false, "", "tool: error: unknown option '--bogus' (see --help)\n"},
        {{"--mode"}, 0, "", 2, false, "", "tool: error: --mode needs a value\n"},
        {{"--mode", "ecb"}, 0, "", 0, true, "", ""},
        {{"--mode", "ecb"}, 2, "bad mode", 2, true, "", "tool: error: bad mode\n"},
        {{"--mode", "ecb"}, 1, "refused", 1, true, "", "tool: error: refused\n"},
        // A failure that reported itself (the self-test's verdict) adds nothing.
        {{"--mode", "ecb"}, 1, "", 1, true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args) + " body " + std::to_string(c.body_code));
        bool ran = false;
        std::string seen_mode;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code =
            run_command("tool", "usage: tool\n", kOptions, c.args,
                        [&](const quvelora::tools::option_values& values, std::string& error) {
                            ran = true;
                            seen_mode = values.value("--mode");
                            error = c.body_error;
                            return c.body_code;
                        });
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(ran, c.body_runs);
        EXPECT_EQ(seen_mode, c.body_runs ? "ecb" : "");
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

}  // namespace
