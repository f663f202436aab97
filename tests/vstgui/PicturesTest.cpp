#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "support/ProbePictures.h"
#include "support/ScratchFolder.h"
#include "support/XvfbServer.h"
#include "vstgui/VSTGUI.h"

using namespace VSTGUI;
using vkr::test::PngPixels;

// The generated pictures, as the built-in model's layout uses them: the knob at 70 x 70, the
// oversampling switch at 40 x 20 with 3 images of 20, the toggles at 56 x 56, the donation
// button at left 371, top 307; the rightmost view ends at 480, the lowest at 262.

namespace {

const std::string kFolder = VKR_RESOURCES_DIR;

uint32_t alphaAt(const PngPixels& p, int x, int y) { return p.at(x, y) >> 24; }

// The knob's lit arc is amber: opaque, much red, little blue.
bool amberAt(const PngPixels& p, int x, int y) {
    uint32_t c = p.at(x, y);
    return (c >> 24) > 0xc0 && ((c >> 16) & 0xff) > 0xa0 && (c & 0xff) < 0x70;
}

// Runs the pictures' generator on a model text; returns its exit status.
int makePictures(const std::string& folder, const std::string& model) {
    const std::string path = folder + "/model.xml";
    std::ofstream(path) << model;
    return vkr::test::runProgram({VKR_MAKE_PICTURES, folder, path});
}

} // namespace

TEST(Pictures, ThePanelsLabelsFollowTheModelsLayout) {
    std::stringstream text;
    text << std::ifstream(VKR_BUILT_IN_MODEL).rdbuf();
    const std::string model = text.str();
    const std::string input = R"(<UIProperties ControlType="CAnimKnob" Image="Z7R2knob.png" X="31" Y="192")";
    const size_t at = model.find(input);
    ASSERT_NE(at, std::string::npos);
    const vkr::test::ScratchFolder scratch;
    const std::string& folder = scratch.path();
    // The input knob moved right by 300: its label leaves its place, and nothing else moves.
    std::string moved = model;
    moved.replace(at, input.size(), R"(<UIProperties ControlType="CAnimKnob" Image="Z7R2knob.png" X="331" Y="192")");
    ASSERT_EQ(makePictures(folder, moved), 0);
    PngPixels panel(kFolder + "/background.png"), changed(folder + "/background.png");
    auto differs = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (panel.at(x, y) != changed.at(x, y))
                    return true;
        return false;
    };
    EXPECT_TRUE(differs(31, 101, 262, 280));    // under the knob's old place
    EXPECT_TRUE(differs(331, 401, 262, 280));   // and under its new one
    EXPECT_FALSE(differs(133, 305, 262, 280));  // the gain and volume labels stay
    // A model without one of the controls is refused.
    const std::string cpu = R"(<Control Name="CPU")";
    std::string lacking = model;
    lacking.replace(lacking.find(cpu), cpu.size(), R"(<Control Name="Cpu")");
    EXPECT_EQ(makePictures(folder, lacking), 1);
}

TEST(Pictures, SizesFitTheLayout) {
    setResourceFolder(kFolder);
    auto size = [](const char* name) {
        CBitmap* b = new CBitmap(name);
        CPoint s(b->getWidth(), b->getHeight());
        b->forget();
        return s;
    };
    CPoint panel = size("background.png"), donate = size("donate.png"), knob = size("Z7R2knob.png"),
           slide = size("HorizontalSwitch-3P.png"), toggle = size("ToggleSwitch.png");
    setResourceFolder("");

    EXPECT_GT(donate.x, 0);
    EXPECT_EQ(std::fmod(donate.y, 2), 0); // two looks of whole pixels
    EXPECT_GE(panel.x, std::max(480.0, 371 + donate.x));
    EXPECT_GE(panel.y, std::max(262.0, 307 + donate.y / 2));
    EXPECT_EQ(knob.x, 70);
    EXPECT_EQ(std::fmod(knob.y, 70), 0);
    EXPECT_GE(knob.y / 70, 64); // many frames: a smooth knob
    EXPECT_EQ(slide.x, 40);
    EXPECT_EQ(slide.y, 3 * 20);
    EXPECT_EQ(toggle.x, 56);
    EXPECT_EQ(toggle.y, 2 * 56);
}

TEST(Pictures, FramesRunFromMinimumToMaximum) {
    // Knob: the lit arc (29.5 pixels from the centre) grows from its near end at 7:30 to its
    // far end at 4:30: both dark at the minimum, the near end lit early, the far one at the end.
    PngPixels knob(kFolder + "/Z7R2knob.png");
    int last = knob.height() / 70 - 1;
    int far = static_cast<int>(35 + 29.5 * std::sqrt(0.5));
    int nearX = static_cast<int>(35 - 29.5 * std::sqrt(0.5));
    EXPECT_FALSE(amberAt(knob, nearX, far));
    EXPECT_FALSE(amberAt(knob, far, far));
    EXPECT_TRUE(amberAt(knob, nearX, 70 * (last / 10) + far));
    EXPECT_FALSE(amberAt(knob, far, 70 * (last / 2) + far));
    EXPECT_TRUE(amberAt(knob, far, 70 * last + far));

    // Toggle: position 0 has the lever up, position 1 down.
    PngPixels toggle(kFolder + "/ToggleSwitch.png");
    EXPECT_EQ(alphaAt(toggle, 28, 8), 0xffu);
    EXPECT_EQ(alphaAt(toggle, 28, 48), 0u);
    EXPECT_EQ(alphaAt(toggle, 28, 56 + 8), 0u);
    EXPECT_EQ(alphaAt(toggle, 28, 56 + 48), 0xffu);

    // Slide switch: position i has its cap over the i-th third.
    PngPixels slide(kFolder + "/HorizontalSwitch-3P.png");
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            uint32_t p = slide.at(static_cast<int>(40.0 / 3 * (j + 0.5)), 20 * i + 4);
            EXPECT_EQ((p & 0xff) > 0x60, i == j) << "frame " << i << ", third " << j;
        }

    // Donation button: two different looks.
    PngPixels donate(kFolder + "/donate.png");
    int half = donate.height() / 2, differing = 0;
    for (int y = 0; y < half; ++y)
        for (int x = 0; x < donate.width(); ++x)
            differing += donate.at(x, y) != donate.at(x, y + half);
    EXPECT_GT(differing, donate.width() * half / 4);
}
