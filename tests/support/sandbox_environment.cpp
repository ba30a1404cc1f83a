// Linked into every test program that starts a real process (kfetch,
// kfetch-sim): outside tests/support/sandbox, where a real serial, printer or
// console device could still be reached, the program fails before its first
// test and starts nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// What `sandbox --check` says is still reachable; empty inside the sandbox.
std::string outsideSandbox() {
    std::string command = "'" KFETCH_SANDBOX "' --check 2>&1";
    FILE* check = ::popen(command.c_str(), "r");
    if (!check)
        return "sandbox --check could not be run";
    std::string said;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, check))
        said.append(buf, n);
    int status = ::pclose(check);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    return said.empty() ? "sandbox --check failed" : said;
}

class InSandbox : public ::testing::Environment {
public:
    void SetUp() override {
        std::string why = outsideSandbox();
        ASSERT_TRUE(why.empty()) << "not run outside tests/support/sandbox: " << why;
    }
};

[[maybe_unused]] ::testing::Environment* const inSandbox = ::testing::AddGlobalTestEnvironment(new InSandbox);

}  // namespace
