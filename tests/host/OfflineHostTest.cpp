// The offline host, run as a program on the test effect: its renderings agree with sox
// applying the same gain and channel moves, for stereo and mono files and any block size;
// parameter moves at frames land on their frames;
// bad command lines, plug-ins and files fail with a clear message and their own status.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/SoundFile.h"

using namespace vkr::host;

namespace {

// What a finished command left behind. The status is its exit code, or -1 when the pipe could not
// be opened or the shell did not exit normally, so -1 never equals a status the tests expect.
struct Result {
    int status;
    std::string out; // stdout and stderr
};

// Hands the command to the shell through popen. The redirection is appended to the text, so in a
// chain such as "cd x && y" it covers y but not the cd.
Result run(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, "cannot start: " + command};
    Result r{0, ""};
    char buffer[4096];
    size_t n;
    // Reading goes on to end of file before pclose. Closing earlier could kill a command that is
    // still writing, and its status would then be lost.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    int status = pclose(pipe);
    // pclose returns a wait status, not an exit code: on Linux an exit with 3 arrives as 768 and
    // has to be unpacked.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Single quotes keep spaces and shell characters literal. The string itself must hold no single
// quote, since that would end the quoting.
std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// Reads a whole sound file as interleaved samples: frame f of channel c is at index f * channels +
// c. The channel count and rate come back through the references.
std::vector<float> samples(const std::string& path, int& channels, int& rate) {
    SoundFile f = SoundFile::read(path);
    channels = f.channels();
    rate = f.rate();
    std::vector<float> data(static_cast<size_t>(f.frames() * f.channels()));
    f.readFrames(data.data(), f.frames());
    return data;
}

// Gives each test a temporary folder of its own with the two input files, so that no rendering is
// left over from another test.
class OfflineHostTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's final name over the six X, so this has to be a writable
        // array and not a pointer to a literal. If it fails, the assertion leaves SetUp and gtest
        // skips the test body, but still runs TearDown.
        char pattern[] = "/tmp/vkr-offline-host.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Two different tones, so that swaps and mono sums show; float samples, so that
        // nothing is lost to quantisation.
        ASSERT_EQ(sox("-r 44100 -c 2 -n -b 32 -e floating-point " + file("stereo.wav") +
                      " synth 0.5 sine 440 sine 1250 remix 1v0.6 2v0.3"), 0);
        // Both inputs last 0.5 s at 44100 Hz, which makes 22050 frames, numbered 0 to 22049. The
        // frame numbers used in the moves below depend on this length.
        ASSERT_EQ(sox("-r 44100 -c 1 -n -b 32 -e floating-point " + file("mono.wav") + " synth 0.5 sine 300 vol 0.5"), 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Quoted for use in a shell command. Code that opens the file directly needs path() instead,
    // because there the quotes would become part of the name.
    std::string file(const std::string& name) const { return shellQuoted(dir + "/" + name); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    int sox(const std::string& args) { return run("sox " + args).status; }
    Result host(const std::string& args) { return run(shellQuoted(VKR_VSTHOST) + " " + args); }
    // Options go before the plug-in and settings after the output file. The result is always
    // out.wav, which a second rendering in the same test replaces.
    Result render(const std::string& input, const std::string& options, const std::string& settings = "") {
        return host(options + " " + shellQuoted(VKR_TEST_EFFECT) + " " + file(input) + " " + file("out.wav") + " " +
                    settings);
    }

    // out.wav against sox's rendering of `input` through `effects`, sample by sample.
    void expectMatchesSox(const std::string& input, const std::string& effects) {
        // Needs a successful render() first, as it compares whatever out.wav holds. A failed
        // assertion here returns from this helper only, and the calling test carries on.
        ASSERT_EQ(sox(file(input) + " -b 32 -e floating-point " + file("ref.wav") + " " + effects), 0);
        int channels = 0, rate = 0, refChannels = 0, refRate = 0;
        std::vector<float> got = samples(path("out.wav"), channels, rate);
        std::vector<float> want = samples(path("ref.wav"), refChannels, refRate);
        ASSERT_EQ(channels, refChannels);
        ASSERT_EQ(rate, refRate);
        // Equal sizes are required before the loop, which indexes both vectors by the length of
        // one.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 1e-6f) << "sample " << i / channels << " channel " << i % channels;
    }

    std::string dir;
};

TEST_F(OfflineHostTest, RendersLikeSoxForEverySetting) {
    struct Case {
        std::string settings;
        std::string sox;
    };
    // The gain factor is twice the setting: 0.25 gives 0.5, 0.8 gives 1.6, and the starting value
    // 0.5 leaves the level alone. The louder channel peaks at 0.6, so even 1.6 stays at 0.96 and
    // sox does not clip. Mono is expected to put the first input on both outputs, not a sum of the
    // two.
    const std::vector<Case> cases = {
        {"", "vol 1"},
        {"Gain=0.25", "vol 0.5"},
        {"Gain=0.8 Swap=1", "remix 2 1 vol 1.6"},
        {"Mono=1 Gain=0.5", "remix 1 1"},
        // A name the plug-in cuts to 8 characters, given whole, and letter case ignored.
        {"Smoothing=0 gain=0.75", "vol 1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // 22050 frames in blocks of 100 end with a block of 50, so a short last block is covered
        // too.
        Result r = render("stereo.wav", "-q -b 100", c.settings);
        ASSERT_EQ(r.status, 0) << r.out;
        // With -q a successful run must print nothing, on stderr as well, since run() merges the
        // two streams.
        EXPECT_EQ(r.out, "");
        expectMatchesSox("stereo.wav", c.sox);
    }
}

// A mono file feeds both inputs and comes out on both outputs.
TEST_F(OfflineHostTest, MonoFileComesOutOnBothChannels) {
    Result r = render("mono.wav", "-q", "Gain=0.25");
    ASSERT_EQ(r.status, 0) << r.out;
    expectMatchesSox("mono.wav", "remix 1 1 vol 0.5");
}

TEST_F(OfflineHostTest, BlockSizeDoesNotChangeTheResult) {
    // The smallest and largest sizes the host accepts, and an odd one between. 65536 is longer
    // than the file, so the whole rendering fits in one partly filled block.
    for (const char* block : {"1", "7", "65536"}) {
        SCOPED_TRACE(block);
        Result r = render("stereo.wav", std::string("-q -b ") + block, "Swap=1");
        ASSERT_EQ(r.status, 0) << r.out;
        expectMatchesSox("stereo.wav", "remix 2 1");
    }
}

// Moves given in any order land on their frames, whatever the block size; a move at frame
// 0 comes after the settings made before resume, and moves at one frame apply in order.
TEST_F(OfflineHostTest, MovesLandOnTheirFrames) {
    // The move at frame 0 replaces the first Gain, so the factor starts at 1 and not 0.5. At frame
    // 5000 the later of the two moves wins, giving 1.5. Frame 3333 falls inside the block from
    // 3000 to 3999, while 5000 is a block boundary.
    Result r = render("stereo.wav", "-q -b 1000",
                      "Gain=0.25 @5000:Gain=0.25 @5000:Gain=0.75 @3333:Swap=1 @0:Gain=0.5");
    ASSERT_EQ(r.status, 0) << r.out;
    int channels = 0, rate = 0, inChannels = 0, inRate = 0;
    std::vector<float> got = samples(path("out.wav"), channels, rate);
    std::vector<float> in = samples(path("stereo.wav"), inChannels, inRate);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(got.size(), in.size());
    for (size_t f = 0; f < got.size() / 2; ++f) {
        const bool swapped = f >= 3333;
        const float gain = f >= 5000 ? 1.5f : 1.0f;
        // Compared exactly, without a tolerance. After the swap, 1 - c picks the other channel: at
        // frame 5000, output channel 0 must equal input sample 10001 times 1.5.
        for (size_t c = 0; c < 2; ++c)
            ASSERT_EQ(got[2 * f + c], in[2 * f + (swapped ? 1 - c : c)] * gain) << "frame " << f << " channel " << c;
    }
}

// Integer output clips at full scale rather than wrapping around.
TEST_F(OfflineHostTest, IntegerOutputClips) {
    Result r = render("stereo.wav", "-q -f pcm16", "Gain=1");
    ASSERT_EQ(r.status, 0) << r.out;
    int channels = 0, rate = 0;
    std::vector<float> got = samples(path("out.wav"), channels, rate);
    float high = 0.0f, low = 0.0f;
    // Steps over the second channel, which peaks at 0.3 and, doubled, would not reach full scale.
    for (size_t i = 0; i < got.size(); i += 2) {
        high = std::max(high, got[i]);
        low = std::min(low, got[i]);
    }
    EXPECT_GT(high, 0.999f); // 0.6 doubled
    EXPECT_LT(low, -0.999f);
}

TEST_F(OfflineHostTest, LongFilesShowProgressAndTheRealTimeRatio) {
    // 12 s at 8000 Hz, with no -q below, so that the progress and summary lines are printed.
    ASSERT_EQ(sox("-r 8000 -c 2 -n " + file("long.wav") + " synth 12 sine 100"), 0);
    Result r = render("long.wav", "");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("vsthost: 50%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rendered 12.00 s of audio in"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("x real time"), std::string::npos) << r.out;
}

TEST_F(OfflineHostTest, ListsParametersWithStartingValues) {
    Result r = host("--list " + shellQuoted(VKR_TEST_EFFECT));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("2 inputs, 2 outputs, 4 parameters"), std::string::npos) << r.out;
    // The spaces are part of the match: names are padded so that the values line up, and Smoothing
    // appears cut to 8 characters.
    EXPECT_NE(r.out.find("  0  Gain       0.5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  3  Smoothin   0\n"), std::string::npos) << r.out;
}

TEST_F(OfflineHostTest, FailuresSayWhatAndExitWithTheirStatus) {
    ASSERT_EQ(sox("-r 44100 -c 3 -n " + file("three.wav") + " synth 0.1 sine 440"), 0);
    const std::string effect = shellQuoted(VKR_TEST_EFFECT);
    const std::string in = file("stereo.wav"), out = file("out.wav");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // Status 2 stands for a bad command line, setting or move, 3 for a plug-in that does not load
    // or has no editor, and 4 for a sound file that cannot be used. Frame 22050 is the first one
    // past the end of the input, so it tests the exact limit.
    const std::vector<Case> cases = {
        {effect + " " + in + " " + out + " Drive=1", 2,
         "unknown parameter 'Drive'; the plug-in has: Gain, Swap, Mono, Smoothin"},
        {effect + " " + in + " " + out + " Gain=2", 2, "value of Gain must be a number from 0 to 1, not '2'"},
        {effect + " " + in + " " + out + " Gain=nan", 2, "value of Gain must be a number from 0 to 1"},
        {effect + " " + in + " " + out + " Gain=0,5", 2, "value of Gain must be a number from 0 to 1"},
        {effect + " " + in + " " + out + " =1", 2, "has no name"},
        {effect + " " + in + " " + out + " Gain", 2, "is not of the form Name=value"},
        {effect + " " + in + " " + out + " @x:Gain=1", 2, "frame of move '@x:Gain=1' is not a whole number of 0 or more"},
        {effect + " " + in + " " + out + " @-5:Gain=1", 2, "is not a whole number of 0 or more"},
        {effect + " " + in + " " + out + " @5:Gain", 2, "move '@5:Gain' is not of the form @FRAME:Name=value"},
        {effect + " " + in + " " + out + " @5Gain=1", 2, "is not of the form @FRAME:Name=value"},
        {effect + " " + in + " " + out + " @22050:Gain=1", 2, "move '@22050:Gain=1' lies past the end of"},
        {effect + " " + in + " " + out + " @5:Drive=1", 2, "unknown parameter 'Drive'"},
        {effect + " " + in + " " + out + " @5:Gain=2", 2, "value of Gain must be a number from 0 to 1, not '2'"},
        {"-b 0 " + effect + " " + in + " " + out, 2, "block size '0' is not a whole number from 1 to 65536"},
        {"-f mp3 " + effect + " " + in + " " + out, 2, "unknown output format 'mp3'"},
        {"--fast " + effect + " " + in + " " + out, 2, "unknown option --fast"},
        {effect + " " + in, 2, "PLUGIN, INPUT and OUTPUT are needed"},
        {effect + " " + in + " " + in, 2, "OUTPUT must not be the INPUT file"},
        {file("missing.so") + " " + in + " " + out, 3, "cannot load"},
        {in + " " + in + " " + out, 3, "cannot load"},
        {effect + " " + file("missing.wav") + " " + out, 4, "cannot read"},
        {effect + " " + file("three.wav") + " " + out, 4, "has 3 channels; mono and stereo files are handled"},
        {effect + " " + in + " " + file("no/such/folder/out.wav"), 4, "cannot write"},
        {"--editor 0 " + effect, 2, "editor time '0' is not a number of seconds above 0"},
        {"--editor 1e9 " + effect, 2, "editor time '1e9' is not a number of seconds above 0"},
        {"--editor 5 --list " + effect, 2, "--list and --editor do not go together"},
        {"--editor 5 " + effect + " " + in, 2, "is not of the form Name=value"},
        {"--editor 5 " + effect + " Drive=1", 2, "unknown parameter 'Drive'"},
        {"--editor 5 " + effect + " @5:Gain=1", 2, "need a rendering, not --editor"},
        {"--editor 5 " + effect, 3, "the plug-in has no editor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = host(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        // rfind with position 0 can match only at the start, so this checks that the output begins
        // with the program's name.
        EXPECT_EQ(r.out.rfind("vsthost: ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    // No failed run may leave an output file behind, including those whose input was readable but
    // whose settings or moves were wrong.
    EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
}

// A plug-in path without a folder is taken in the current folder, never looked up on the
// library search path (where a system library of that name could be found instead).
TEST_F(OfflineHostTest, PluginNameWithoutFolderIsNotSearchedFor) {
    // The cd affects only the shell that run() starts. The host's path must be absolute to still
    // be found after it. The folder holds no libc.so.6, so loading has to fail although the system
    // has a library of that name.
    Result r = run("cd " + shellQuoted(dir) + " && " + shellQuoted(VKR_VSTHOST) + " --list libc.so.6");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("./libc.so.6"), std::string::npos) << r.out;
}

} // namespace
