// ctest-label: threads
// The plug-in's editor in a real X11 window: the offline host, run as a program on a private X
// server, opens the editor of the real plug-in in a window of its own; a screenshot of the
// screen shows the panel with its views, a click with xdotool on the oversampling switch moves
// the switch, the host hears of it on its own thread and reads the new parameter value back
// from the plug-in.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/ProbePictures.h"
#include "support/XvfbServer.h"

extern char** environ;

using vkr::test::eventually;
using vkr::test::PngPixels;
using vkr::test::runProgram;
using vkr::test::XvfbServer;

namespace {

using Clock = std::chrono::steady_clock;

// A program run with its standard output and error read line by line; stopped by its pid.
class Program {
public:
    explicit Program(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::vector<char*> argv = vkr::test::argumentVector(args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output = fds[0];
    }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            close(output);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid > 0; }

    // The next line that starts with prefix, reading for up to the time; every line read is
    // kept in lines.
    std::optional<std::string> awaitLine(const std::string& prefix,
                                         std::chrono::seconds within = std::chrono::seconds(30)) {
        const auto end = Clock::now() + within;
        for (;;) {
            for (; checked < lines.size(); ++checked)
                if (lines[checked].rfind(prefix, 0) == 0)
                    return lines[checked++];
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count())))
                return std::nullopt;
        }
    }

    // Asks the program to stop and waits for it (see wait).
    int stop() {
        kill(pid, SIGTERM);
        return wait();
    }

    // Waits for the program to end, reading its output; its exit status, -1 when it did not
    // end on its own within the time.
    int wait(std::chrono::seconds within = std::chrono::seconds(30)) {
        const auto end = Clock::now() + within;
        while (Clock::now() < end) {
            readSome(50);
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                while (readSome(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }

    std::vector<std::string> lines;

private:
    // Reads what has come within the time; false at the end of the output or on a timeout.
    bool readSome(int milliseconds) {
        pollfd p{output, POLLIN, 0};
        if (poll(&p, 1, milliseconds) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = read(output, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        partial.append(buffer, static_cast<size_t>(n));
        for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
            lines.push_back(partial.substr(0, nl));
        return true;
    }

    pid_t pid = -1;
    int output = -1;
    std::string partial;
    size_t checked = 0;
};

// Premultiplied src over opaque dst, as 0xRRGGBB.
uint32_t over(uint32_t src, uint32_t dst) {
    const uint32_t a = src >> 24;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t s = (src >> shift) & 0xff, d = (dst >> shift) & 0xff;
        out |= std::min<uint32_t>(255, s + (d * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

bool near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 2)
            return false;
    return true;
}

// The pictures of the plug-in's resources folder and what the screen should show of them:
// the window at the screen's top-left corner.
class Panel {
public:
    explicit Panel(const std::string& resources)
        : background(resources + "/background.png"), knob(resources + "/Z7R2knob.png"),
          slide(resources + "/HorizontalSwitch-3P.png") {}

    // Pixels of the screen that differ from the background outside the views (none, when
    // the panel is shown), or from the knob's or the switch's frame over it inside them.
    long differences(const PngPixels& screen, int knobFrame, int slideFrame) const {
        long wrong = 0;
        for (int y = 0; y < background.height(); ++y)
            for (int x = 0; x < background.width(); ++x) {
                uint32_t panel = background.at(x, y) & 0xffffff;
                uint32_t shown = screen.at(x, y) & 0xffffff;
                uint32_t expected = panel;
                if (inside(kInput, x, y))
                    expected = over(knob.at(x - kInput.x, y - kInput.y + 70 * knobFrame), panel);
                else if (inside(kOversampling, x, y))
                    expected = over(slide.at(x - kOversampling.x, y - kOversampling.y + 20 * slideFrame), panel);
                else if (inViews(x, y))
                    continue;
                wrong += !near(shown, expected);
            }
        return wrong;
    }

private:
    struct Place {
        int x, y, w, h;
    };
    static bool inside(const Place& p, int x, int y) {
        return x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
    }
    static bool inViews(int x, int y) {
        static const Place views[] = {{133, 192, 70, 70}, {235, 192, 70, 70}, {31, 52, 70, 70},
                                      {133, 52, 70, 70},  {242, 58, 56, 56},  {424, 198, 56, 56},
                                      {352, 198, 56, 56}, {371, 307, 110, 30}};
        for (const Place& p : views)
            if (inside(p, x, y))
                return true;
        return false;
    }

    static constexpr Place kInput{31, 192, 70, 70};
    static constexpr Place kOversampling{395, 47, 40, 20};
    PngPixels background, knob, slide;
};

std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

} // namespace

TEST(EditorWindowTest, HostShowsThePanelAndAClickOnTheSwitchReachesThePlugin) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started";
    const std::string plugin = VKR_EDITOR_PLUGIN;
    const Panel panel(folderOf(plugin) + "/resources");
    char folder[] = "/tmp/vkr-editor-window.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string shot = std::string(folder) + "/screen.png";

    Program host({VKR_VSTHOST, "--editor", "120", plugin, "Input=0.5"});
    ASSERT_TRUE(host.started());
    std::optional<std::string> opened = host.awaitLine("vsthost: editor open in window ");
    ASSERT_TRUE(opened) << "the host did not open the editor";
    std::istringstream words(opened->substr(std::string("vsthost: editor open in window ").size()));
    std::string id;
    words >> id;
    id.pop_back(); // the comma
    EXPECT_NE(opened->find("500 x 350"), std::string::npos) << *opened;

    // The screen shows the panel, the input knob at its middle frame (0.5 of 127 frames,
    // rounded) and the switch at its first position.
    auto shows = [&](int knobFrame, int slideFrame) {
        return eventually([&] {
            return runProgram({"import", "-window", "root", shot}) == 0 &&
                   panel.differences(PngPixels(shot), knobFrame, slideFrame) == 0;
        });
    };
    EXPECT_TRUE(shows(64, 0));

    // The switch's last third: the plug-in reports the change, the switch shows it.
    ASSERT_EQ(runProgram({"xdotool", "mousemove", "--window", id, "428", "57", "click", "1"}), 0);
    EXPECT_TRUE(host.awaitLine("automate Oversamp 1"));
    EXPECT_TRUE(shows(64, 2));

    EXPECT_EQ(host.stop(), 0);
    EXPECT_TRUE(host.awaitLine("vsthost: editor closed", std::chrono::seconds(0)));
    // The value the host reads back from the plug-in after the editor closed.
    std::optional<std::string> listed = host.awaitLine("  3  Oversamp", std::chrono::seconds(0));
    ASSERT_TRUE(listed);
    EXPECT_EQ(std::stof(listed->substr(listed->find_last_of(' ') + 1)), 1.0f);
    for (const std::string& line : host.lines)
        EXPECT_EQ(line.rfind("automate ", 0) == 0, line == "automate Oversamp 1") << line;
    // Every call the plug-in made to the host came on the host's thread, the one that opened
    // the editor and calls its idle: the edit's three among them.
    std::optional<std::string> threads = host.awaitLine("vsthost: ", std::chrono::seconds(0));
    ASSERT_TRUE(threads);
    long calls = -1, others = -1;
    ASSERT_EQ(std::sscanf(threads->c_str(), "vsthost: %ld host calls, %ld on another thread", &calls, &others), 2)
        << *threads;
    EXPECT_GE(calls, 3);
    EXPECT_EQ(others, 0) << *threads;

    std::remove(shot.c_str());
    rmdir(folder);
}

TEST(EditorWindowTest, WithoutADisplayTheHostSaysSo) {
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old ? old : "";
    setenv("DISPLAY", ":65000", 1);
    Program host({VKR_VSTHOST, "--editor", "5", VKR_EDITOR_PLUGIN});
    ASSERT_TRUE(host.started());
    EXPECT_EQ(host.wait(), 1);
    EXPECT_TRUE(host.awaitLine("vsthost: cannot open the X display", std::chrono::seconds(0)));
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}
