// The browser layer runs xdg-open without a shell, with the address as its one argument, and
// reaps it; addresses other than https ones are refused. A stand-in xdg-open early on PATH
// records what it was given, so no browser is started.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/Browser.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"

using vkr::test::eventually;
using vkr::test::ScratchFolder;

namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        std::ofstream script(folder.file("xdg-open"));
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$VKR_TEST_OPEN_LOG.part\"\n"
                  "mv \"$VKR_TEST_OPEN_LOG.part\" \"$VKR_TEST_OPEN_LOG\"\n";
        script.close();
        chmod(folder.file("xdg-open").c_str(), 0755);
        setenv("VKR_TEST_OPEN_LOG", record().c_str(), 1);
        setenv("PATH", (folder.path() + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("VKR_TEST_OPEN_LOG");
    }
    std::string record() const { return folder.file("arguments"); }

    ScratchFolder folder;
    std::string oldPath;
};

} // namespace

TEST_F(BrowserTest, AddressReachesXdgOpenAsOneArgumentAndTheChildIsReaped) {
    const std::string address = "https://example.org/a b;$(touch made)'\"?x=1&y=2";
    pid_t pid = vkr::browser::openInBrowser(address);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record()); }));
    EXPECT_EQ(contents(record()), "1\n" + address + "\n");
    EXPECT_FALSE(std::filesystem::exists(folder.file("made")));
    // Reaped by the layer: no zombie is left for the caller.
    EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST_F(BrowserTest, OtherAddressesAndAMissingProgramStartNothing) {
    for (const std::string& bad : std::vector<std::string>{"http://example.org/", "file:///etc/passwd", "--help", "",
                                  "https://", "HTTPS://example.org/", std::string("https://a\0b", 11)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(vkr::browser::openInBrowser(bad), -1);
    }
    setenv("PATH", folder.file("nowhere").c_str(), 1);
    EXPECT_EQ(vkr::browser::openInBrowser("https://example.org/"), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(record()));
}
