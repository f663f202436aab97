/*
 * Checks where the bundle layer looks for resources and which names it accepts. The folder is that
 * of the binary the layer is linked into, so it is tested once inside this program and once inside
 * a probe object loaded at run time and called through dlsym. The name rules are tested on a
 * scratch folder through resourcePathIn, which takes the folder as an argument.
 */
#include "bundle/Bundle.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"

namespace fs = std::filesystem;

using vkr::test::programFolder;
using vkr::test::ScratchFolder;

namespace {

void touch(const std::string& path) { std::ofstream(path) << "x"; }

} // namespace

TEST(Bundle, ProgramResourcesSitBesideTheProgram) {
    EXPECT_EQ(vkr::bundle::codeFolder(), programFolder());
    EXPECT_EQ(vkr::bundle::resourcesFolder(), programFolder() + "/resources");
}

// Linked into a shared object, the layer answers with that object's folder, wherever the
// program is, and finds the resources beside it.
TEST(Bundle, LibraryResourcesSitBesideTheLibrary) {
    void* probe = dlopen(VKR_BUNDLE_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    using Folder = const char* (*)();
    using Resource = const char* (*)(const char*);
    auto folder = reinterpret_cast<Folder>(dlsym(probe, "vkrBundleProbeCodeFolder"));
    auto resource = reinterpret_cast<Resource>(dlsym(probe, "vkrBundleProbeResource"));
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(resource, nullptr);
    // canonical resolves symbolic links and dots in the configured path, so the comparison below
    // holds only if the layer reports the resolved folder too.
    const std::string expected = fs::canonical(VKR_BUNDLE_PROBE).parent_path().string();
    EXPECT_EQ(std::string(folder()), expected);
    EXPECT_NE(expected, programFolder());

    fs::create_directories(expected + "/resources");
    // The process id keeps runs that share the build folder from removing each other's file.
    const std::string name = "probe-" + std::to_string(getpid()) + ".png";
    touch(expected + "/resources/" + name);
    // The probe returns a pointer into a static string that its next call overwrites, so each
    // answer is copied, and used before dlclose.
    EXPECT_EQ(std::string(resource(name.c_str())), expected + "/resources/" + name);
    EXPECT_EQ(std::string(resource("absent.png")), "");
    fs::remove(expected + "/resources/" + name);
    dlclose(probe);
}

TEST(Bundle, OnlyPlainNamesOfRegularFilesAreFound) {
    ScratchFolder scratch;
    touch(scratch.path() + "/knob.png");
    // This file exists, so its refusal below comes from the name and not from a failed lookup.
    touch(scratch.path() + "/a..b");
    fs::create_directory(scratch.path() + "/folder.png");
    fs::create_symlink(scratch.path() + "/knob.png", scratch.path() + "/link.png");

    const std::vector<std::pair<std::string, bool>> names = {
        {"knob.png", true},     {"background.png", true}, {"room", true},   {".hidden", true},
        {"", false},            {"../knob.png", false},   {"..", false},    {"a..b", false},
        {"sub/knob.png", false}, {"/etc/passwd", false},  {"sub\\k", false},
        {std::string("k\0x", 3), false}};
    for (const auto& [name, plain] : names)
        EXPECT_EQ(vkr::bundle::isPlainName(name), plain) << name;

    EXPECT_EQ(vkr::bundle::resourcePathIn(scratch.path(), "knob.png"), scratch.path() + "/knob.png");
    EXPECT_EQ(vkr::bundle::resourcePathIn(scratch.path(), "link.png"), scratch.path() + "/link.png");
    for (const char* refused : {"folder.png", "missing.png", "a..b", "../knob.png"})
        EXPECT_EQ(vkr::bundle::resourcePathIn(scratch.path(), refused), "") << refused;
    EXPECT_EQ(vkr::bundle::resourcePathIn("", "knob.png"), "");
}
