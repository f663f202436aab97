// Loading the plug-in starts no thread, whichever BLAS/LAPACK the machine's alternatives make
// active: each is tried in a process of its own (the load probe, with the loader pointed at
// that library's folder), which loads the plug-in, builds the effect and runs it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "support/LinearAlgebraLibrary.h"

using namespace vkr::test;

namespace {

class LoadThreadsTest : public testing::TestWithParam<std::string> {};

TEST_P(LoadThreadsTest, LoadingAndRunningStartNoThreadUnderEveryBlas) {
    // The folders of each BLAS/LAPACK in the system's library folder.
    const std::vector<std::vector<std::string>> libraries = {{"blas", "lapack"}, {"atlas"}, {"openblas-pthread"}};
    for (const auto& folders : libraries) {
        std::string path;
        for (const std::string& folder : folders)
            path += systemLibrary(folder) + ":";
        SCOPED_TRACE(path);
        if (const char* outer = std::getenv("LD_LIBRARY_PATH"))
            path += outer;
        const std::string command = "LD_LIBRARY_PATH='" + path + "' '" + VKR_LOAD_PROBE + "' '" + GetParam() + "'";
        FILE* probe = popen(command.c_str(), "r");
        ASSERT_NE(probe, nullptr);
        int before = -1, loaded = -1, running = -1;
        double idle = -1.0;
        const int read = std::fscanf(probe, "threads %d %d %d idle-cpu-seconds %lf", &before, &loaded, &running, &idle);
        ASSERT_EQ(pclose(probe), 0) << command;
        ASSERT_EQ(read, 4) << command;
        EXPECT_EQ(loaded, before) << "threads started by loading the plug-in and building the effect";
        EXPECT_EQ(running, before) << "threads started by running it";
    }
}

VKR_HOST_TEST_SUITE(LoadThreadsTest);

} // namespace
