/*
 * Checks how a picture's name becomes a loaded bitmap. A plain file name is joined to the kit's
 * resource folder and decoded; a refused name, a missing file or unreadable content gives a bitmap
 * of 0 x 0 that reports itself as not loaded. The tests write real files into a ProbeFolder, point
 * the kit at it and compare what loads. The folder is one setting for the whole process, so each
 * test has to put it back before the next one runs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/ProbePictures.h"
#include "vstgui/VSTGUI.h"

using namespace VSTGUI;
using vkr::test::ProbeFolder;

namespace {

// Holds the setting for one scope. The destructor also runs when an ASSERT leaves the test early,
// so the probe folder's path never leaks into a later test.
struct ResourceFolder {
    explicit ResourceFolder(const std::string& folder) { setResourceFolder(folder); }
    ~ResourceFolder() { setResourceFolder(""); }
};

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string,
// because the stream iterator is at its end at once.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(Bitmap, LoadsAPlainNameFromTheResourceFolder) {
    ProbeFolder probes;
    // Three frames of 30 x 7 stacked downwards, which is why the height below is 3 * 7 = 21.
    probes.strip("strip.png", 30, 7, {0xff0000, 0x00ff00, 0x0000ff});
    ResourceFolder folder(probes.path());
    EXPECT_EQ(getResourceFolder(), probes.path() + "/");
    EXPECT_EQ(resourcePath("strip.png"), probes.path() + "/strip.png");
    for (CResourceDescription name : {CResourceDescription("strip.png"),
                                      CResourceDescription(std::string("strip.png"))}) {
        CBitmap* b = new CBitmap(name);
        EXPECT_TRUE(b->isLoaded());
        EXPECT_EQ(b->getWidth(), 30);
        EXPECT_EQ(b->getHeight(), 21);
        EXPECT_EQ(b->getResourceName(), "strip.png");
        b->forget();
    }
}

TEST(Bitmap, RefusedNamesAndBadFilesLoadAsTheEmptyPicture) {
    ProbeFolder probes;
    probes.strip("good.png", 4, 4, {0xffffff});
    std::string png = readFile(probes.file("good.png"));
    probes.bytes("garbage.png", "this is no picture at all, only some text");
    // The first half still begins like a PNG, so the decoder gets past the start and has to fail
    // later.
    probes.bytes("truncated.png", png.substr(0, png.size() / 2));
    probes.bytes("empty.png", "");
    std::filesystem::create_directory(probes.file("folder.png"));
    ASSERT_EQ(mkfifo(probes.file("fifo.png").c_str(), 0600), 0); // opening it would block
    // A file beside the resources folder that a path could reach.
    std::filesystem::create_directory(probes.file("resources"));
    // The folder is one level below good.png, so "../good.png" leads to a picture that would load;
    // only the refusal of the name keeps it out.
    ResourceFolder folder(probes.file("resources"));

    // Only the last name is plain, and it has no file behind it. The explicit length of 13 keeps
    // the NUL inside its string: 8 characters, the NUL, then 4 more.
    const std::string names[] = {"",
                                 "../good.png",
                                 "..",
                                 "good..png",
                                 "sub/good.png",
                                 "/" + probes.file("good.png"),
                                 "..\\good.png",
                                 std::string("good.png\0.txt", 13),
                                 "../garbage.png",
                                 "missing.png"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(isPlainResourceName(name), name == "missing.png");
        CBitmap* b = new CBitmap(name);
        EXPECT_FALSE(b->isLoaded());
        EXPECT_EQ(b->getWidth(), 0);
        EXPECT_EQ(b->getHeight(), 0);
        b->forget();
    }
    // Now the bad files lie in the resource folder itself and their names are plain, so a failure
    // to load comes from the content.
    ResourceFolder beside(probes.path());
    EXPECT_TRUE(resourcePath("../good.png").empty());
    for (const char* name : {"garbage.png", "truncated.png", "empty.png", "folder.png",
                             "fifo.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isPlainResourceName(name));
        CBitmap* b = new CBitmap(name);
        EXPECT_FALSE(b->isLoaded());
        EXPECT_EQ(b->getWidth(), 0);
        EXPECT_EQ(b->getHeight(), 0);
        b->forget();
    }
    // Loaded from the same folder, this shows that the failures above were not the folder's fault.
    CBitmap* good = new CBitmap("good.png");
    EXPECT_TRUE(good->isLoaded());
    good->forget();
}

TEST(Bitmap, DefaultFolderIsBesideTheProgramHoldingTheKit) {
    setResourceFolder("");
    // The kit is linked into this test program.
    std::string exe = std::filesystem::canonical("/proc/self/exe").string();
    // The part before the last slash is the program's directory: "/a/b/test" gives
    // "/a/b/resources/".
    EXPECT_EQ(getResourceFolder(), exe.substr(0, exe.rfind('/')) + "/resources/");
    setResourceFolder("/some/folder");
    EXPECT_EQ(getResourceFolder(), "/some/folder/");
    setResourceFolder("");
    EXPECT_EQ(getResourceFolder(), exe.substr(0, exe.rfind('/')) + "/resources/");
}
