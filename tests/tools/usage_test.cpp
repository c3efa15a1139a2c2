// Every tool's --help and --version, as one table: help goes to standard
// output with exit code 0, the version line names the tool and the
// project's version, and nothing else is printed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/subprocess.h"
#include "support/test_support.h"

namespace {

using args = qvtest::arguments;

// What a row asks the tool for.
enum class asks {
    help,     // usage on standard output, exit code 0
    version,  // "TOOL VERSION" on standard output, exit code 0
    nothing,  // no arguments: usage on standard error, exit code 2
};

struct usage_case {
    const char* name;  // the test's name
    const char* program;
    const char* tool;  // the name the tool gives itself
    args a;
    asks what;
    // How the usage text begins (help and nothing), and one more thing that
    // it names, if any.
    const char* usage = "usage: ";
    const char* also_names = nullptr;
};

void PrintTo(const usage_case& c, std::ostream* os) {
    *os << c.tool << " " << ::testing::PrintToString(c.a);
}

const usage_case kCases[] = {
    {"Quvelora_Help",
     QUVELORA_CLI_PATH,
     "quvelora",
     {"--help"},
     asks::help,
     "usage: quvelora COMMAND",
     "--version"},
    {"Quvelora_HelpCommand",
     QUVELORA_CLI_PATH,
     "quvelora",
     {"help"},
     asks::help,
     "usage: quvelora COMMAND"},
    {"Quvelora_EncryptHelp",
     QUVELORA_CLI_PATH,
     "quvelora",
     {"encrypt", "--help"},
     asks::help,
     "usage: quvelora encrypt"},
    {"Quvelora_DecryptHelp",
     QUVELORA_CLI_PATH,
     "quvelora",
     {"decrypt", "--help"},
     asks::help,
     "usage: quvelora decrypt"},
    {"Quvelora_KeyblobHelp", QUVELORA_CLI_PATH, "quvelora", {"keyblob", "--help"}, asks::help},
    {"Quvelora_SelftestHelp",
     QUVELORA_CLI_PATH,
     "quvelora",
     {"selftest", "--help"},
     asks::help,
     "usage: quvelora selftest"},
    {"Quvelora_CheckHelp",
     QUVELORA_CLI_PATH,
     "quvelora",
     {"check", "--help"},
     asks::help,
     "usage: quvelora check"},
    {"Quvelora_NoArguments", QUVELORA_CLI_PATH, "quvelora", {}, asks::nothing},
    {"Quvelora_Version", QUVELORA_CLI_PATH, "quvelora", {"--version"}, asks::version},
    {"Keyblob_Help", QUVELORA_KEYBLOB_PATH, "quvelora-keyblob", {"--help"}, asks::help},
    {"Keyblob_Version", QUVELORA_KEYBLOB_PATH, "quvelora-keyblob", {"--version"}, asks::version},
    {"Tablegen_Help",
     QUVELORA_TABLEGEN_PATH,
     "quvelora-tablegen",
     {"--help"},
     asks::help,
     "usage: quvelora-tablegen"},
};

class ToolUsage : public ::testing::TestWithParam<usage_case> {};

TEST_P(ToolUsage, GoesWhereItShouldAndSaysOnlyThat) {
    const usage_case& c = GetParam();
    const auto r = qvtest::run_process(c.program, c.a);
    switch (c.what) {
        case asks::help:
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
            if (c.also_names != nullptr) {
                EXPECT_NE(r.out.find(c.also_names), std::string::npos) << r.out;
            }
            EXPECT_EQ(r.err, "");
            break;
        case asks::version:
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, std::string(c.tool) + " " QUVELORA_PROJECT_VERSION + qvtest::kLineEnd);
            EXPECT_EQ(r.err, "");
            break;
        case asks::nothing:
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_NE(r.err.find(c.usage), std::string::npos) << r.err;
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolUsage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<usage_case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
