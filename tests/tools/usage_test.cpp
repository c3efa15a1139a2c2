// Every tool's --help and --version, as one table: help goes to standard
// output with exit code 0, the version line names the tool and the
// project's version (and for quvelora, a second line the library's, read
// from the library file it finds), and nothing else is printed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/subprocess.h"
#include "support/test_support.h"

namespace {

using args = qvtest::arguments;

// What a row asks the tool for.
enum class asks {
    help,                 // usage on standard output, exit code 0
    version,              // "TOOL VERSION" on standard output, exit code 0
    version_and_library,  // that, then "library VERSION (FILE)"
    nothing,              // no arguments: usage on standard error, exit code 2
};

// A tool: the name it gives itself and where the build put it.
struct tool {
    const char* name;
    const char* path;
};

const tool kQuvelora{"quvelora", QUVELORA_CLI_PATH};
const tool kKeyblob{"quvelora-keyblob", QUVELORA_KEYBLOB_PATH};
const tool kTablegen{"quvelora-tablegen", QUVELORA_TABLEGEN_PATH};

struct usage_case {
    tool t;
    args a;
    asks what;
    // How the usage text begins (help and nothing), and one more thing that
    // it names, if any.
    const char* usage = "usage: ";
    const char* also_names = nullptr;
};

void PrintTo(const usage_case& c, std::ostream* os) {
    *os << c.t.name << " " << ::testing::PrintToString(c.a);
}

// case_name is the tool without its dashes and its arguments, an option
// named for what follows its dashes: "quvelorakeyblob_option_help",
// "quvelora_keyblob_option_help".
std::string case_name(const ::testing::TestParamInfo<usage_case>& info) {
    std::string name = info.param.t.name;
    std::erase(name, '-');
    for (const std::string& a : info.param.a)
        name += a.starts_with("--") ? "_option_" + a.substr(2) : "_" + a;
    if (info.param.a.empty()) name += "_without_arguments";
    return name;
}

const usage_case kCases[] = {
    {kQuvelora, {"--help"}, asks::help, "usage: quvelora COMMAND", "--version"},
    {kQuvelora, {"help"}, asks::help, "usage: quvelora COMMAND"},
    {kQuvelora, {"encrypt", "--help"}, asks::help, "usage: quvelora encrypt"},
    {kQuvelora, {"decrypt", "--help"}, asks::help, "usage: quvelora decrypt"},
    {kQuvelora, {"keyblob", "--help"}, asks::help},
    {kQuvelora, {"selftest", "--help"}, asks::help, "usage: quvelora selftest"},
    {kQuvelora, {"check", "--help"}, asks::help, "usage: quvelora check"},
    {kQuvelora, {}, asks::nothing},
    {kQuvelora, {"--version"}, asks::version_and_library},
    {kKeyblob, {"--help"}, asks::help},
    {kKeyblob, {"--version"}, asks::version},
    {kTablegen, {"--help"}, asks::help, "usage: quvelora-tablegen"},
};

class ToolUsage : public ::testing::TestWithParam<usage_case> {};

TEST_P(ToolUsage, GoesWhereItShouldAndSaysOnlyThat) {
    const usage_case& c = GetParam();
    const auto r = qvtest::run_process(c.t.path, c.a);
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
            EXPECT_EQ(r.out,
                      std::string(c.t.name) + " " QUVELORA_PROJECT_VERSION + qvtest::kLineEnd);
            EXPECT_EQ(r.err, "");
            break;
        case asks::version_and_library: {
            EXPECT_EQ(r.exit_code, 0);
            const std::string first =
                std::string(c.t.name) + " " QUVELORA_PROJECT_VERSION + qvtest::kLineEnd;
            const std::string second = "library " QUVELORA_PROJECT_VERSION " (";
            EXPECT_EQ(r.out.substr(0, first.size() + second.size()), first + second) << r.out;
            const std::string end = std::string(")") + qvtest::kLineEnd;
            EXPECT_TRUE(r.out.ends_with(end)) << r.out;
            EXPECT_EQ(r.out.find(qvtest::kLineEnd, first.size()), r.out.size() - end.size() + 1)
                << r.out;
            EXPECT_EQ(r.err, "");
            break;
        }
        case asks::nothing:
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_NE(r.err.find(c.usage), std::string::npos) << r.err;
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolUsage, ::testing::ValuesIn(kCases), case_name);

}  // namespace
