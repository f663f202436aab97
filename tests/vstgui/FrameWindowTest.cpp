// ctest-label: threads
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "support/ProbePictures.h"
#include "support/XvfbServer.h"
#include "vstgui/KitRecorder.h"
#include "vstgui/VSTGUI.h"

using namespace VSTGUI;
using vkr::test::Colour;
using vkr::test::eventually;
using vkr::test::KitRecorder;
using vkr::test::ProbeFolder;
using vkr::test::runProgram;
using vkr::test::XvfbServer;

namespace {

// Colours are written 0xRRGGBB. The background differs from each frame colour, so one pixel tells
// which picture, and which frame of it, is on screen.
const Colour kBackground = 0x204060;
const std::vector<Colour> kFrames = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff};

// A private X server with a mapped 300 x 200 top-level window standing for a host's window.
class FrameWindowTest : public ::testing::Test {
protected:
    // The two counters are read before the test makes any kit object, so that later comparisons
    // see only what the test itself left behind.
    void SetUp() override {
        ASSERT_TRUE(server.running()) << "Xvfb could not be started";
        liveBefore = CBaseObject::getLiveObjectCount();
        errorsBefore = CFrame::getWindowErrorCount();
        probes.strip("panel.png", 300, 200, {kBackground});
        probes.strip("knob.png", 20, 20, kFrames);
        probes.strip("slide.png", 60, 20, {kFrames[0], kFrames[1], kFrames[2]});
        probes.strip("onoff.png", 20, 10, {kFrames[3], kFrames[4]});
        setResourceFolder(probes.path());

        // Without a name, xcb_connect takes the server from DISPLAY.
        connection = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        parent = xcb_generate_id(connection);
        const uint32_t values[] = {screen->white_pixel};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        xcb_map_window(connection, parent);
        xcb_flush(connection);
        // Mapping is only a request. The test waits for it to take effect because the server
        // refuses to read pixels from a window that is not viewable.
        ASSERT_TRUE(eventually([&] { return isViewable(parent); }));
    }
    // GoogleTest calls this even when SetUp stopped at a failed ASSERT, so the connection and the
    // window may not exist yet.
    void TearDown() override {
        if (connection) {
            if (parent)
                xcb_destroy_window(connection, parent);
            xcb_disconnect(connection);
        }
        setResourceFolder("");
        // Frames, views and bitmaps are all counted, so a test must have forgotten its frames by
        // now; a single lost reference fails here.
        EXPECT_EQ(CBaseObject::getLiveObjectCount(), liveBefore);
    }

    // The window's id travels as the pointer's value, as a host hands it over; it is not an
    // address to follow.
    void* parentHandle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(parent)); }

    // Returns a frame that the caller must forget. The frame takes its own reference to the panel,
    // so the one from creation is given back here. The recorder is passed as the editor, which is
    // how begin, end and idle calls reach the tests.
    CFrame* openFrame(const CRect& size) {
        CFrame* frame = new CFrame(size, parentHandle(), &recorder);
        CBitmap* panel = new CBitmap("panel.png");
        frame->setBackground(panel);
        panel->forget();
        return frame;
    }

    // A null reply, as for a window that no longer exists, counts as not viewable; free accepts
    // the null.
    bool isViewable(xcb_window_t w) {
        auto* a = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, w),
                                                  nullptr);
        bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        return viewable;
    }

    // Asks the server rather than the kit, so it sees the windows that really exist. The ids are
    // copied out before the reply that holds them is freed.
    std::vector<xcb_window_t> children() {
        std::vector<xcb_window_t> out;
        auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
        if (tree) {
            xcb_window_t* c = xcb_query_tree_children(tree);
            out.assign(c, c + xcb_query_tree_children_length(tree));
            free(tree);
        }
        return out;
    }

    // The colour the X server shows at x, y of window w (0x1000000 when it cannot be read).
    Colour shown(xcb_window_t w, int x, int y) {
        // Reads a single pixel. A null reply, as when the window is not viewable, leaves the
        // marker value, which lies above 24 bits and so equals no probe colour.
        auto* image = xcb_get_image_reply(
            connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 1, 1, ~0u),
            nullptr);
        Colour c = 0x1000000;
        if (image && xcb_get_image_data_length(image) >= 4) {
            // The pixel's bytes come as blue, green, red: 0x204060 arrives as 60, 40, 20 and is
            // put back together here.
            const uint8_t* p = xcb_get_image_data(image);
            c = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
        free(image);
        return c;
    }

    // The listener's and editor's events, gathered until count have come (the window's thread
    // may deliver one gesture's events over several passes).
    std::vector<std::string> awaitEvents(size_t count) {
        // takeEvents empties the recorder, so each pass must append to what came before. If the
        // wait runs out, the events that did come are returned, and the caller's comparison then
        // shows what is missing.
        std::vector<std::string> all;
        eventually([&] {
            std::vector<std::string> more = recorder.takeEvents();
            all.insert(all.end(), more.begin(), more.end());
            return all.size() >= count;
        });
        return all;
    }

    // Sends pointer input through the X server, so the events take the way of a real mouse to the
    // window instead of calling the frame directly. True only when the program exits with 0.
    bool xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(all) == 0;
    }

    // Declared first, so it starts before the other members are built and stops after they are
    // gone.
    XvfbServer server;
    ProbeFolder probes;
    KitRecorder recorder;
    xcb_connection_t* connection = nullptr;
    // 0 means that there is no window left for TearDown to destroy.
    xcb_window_t parent = 0;
    int64_t liveBefore = 0;
    uint64_t errorsBefore = 0;
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(FrameWindowTest, ChildWindowShowsTheFrameAndRepaintsOnExposeAndValueChanges) {
    // CRect takes left, top, right and bottom: this frame sits at 10, 20 in the parent and is 130
    // - 10 = 120 wide and 100 - 20 = 80 high.
    CFrame* frame = openFrame(CRect(10, 20, 130, 100));
    auto* knob = new CAnimKnob(CRect(10, 10, 30, 30), &recorder, 0, new CBitmap("knob.png"));
    // The knob holds its own reference to the picture, so the one from new is dropped here.
    knob->getBackground()->forget();
    frame->addView(knob);
    ASSERT_TRUE(frame->isWindowOpen());
    xcb_window_t id = frame->getWindowId();
    EXPECT_EQ(children(), std::vector<xcb_window_t>{id});
    auto* g = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->x, 10);
    EXPECT_EQ(g->y, 20);
    EXPECT_EQ(g->width, 120);
    EXPECT_EQ(g->height, 80);
    free(g);

    // The window draws on its own thread, hence the wait. Point 60, 50 lies beside the knob and
    // 20, 20 in its middle, where value 0 shows the first frame.
    EXPECT_TRUE(eventually([&] { return shown(id, 60, 50) == kBackground && shown(id, 20, 20) == kFrames[0]; }));

    // Values set on another thread reach the window without any idle call.
    std::thread writer([&] {
        // These values race with the drawing and any of them may be skipped; only the last one,
        // 1.0, has to end up on screen, as the fifth frame.
        for (int i = 0; i < 2000; ++i)
            knob->setValue(i % 2 ? 0.5f : 0.25f);
        knob->setValue(1.0f);
    });
    writer.join();
    EXPECT_TRUE(eventually([&] { return shown(id, 20, 20) == kFrames[4]; }));

    // Cleared by the server, the window is drawn again on the Expose that follows.
    xcb_clear_area(connection, 1, id, 0, 0, 0, 0);
    xcb_flush(connection);
    EXPECT_TRUE(eventually([&] { return shown(id, 60, 50) == kBackground && shown(id, 20, 20) == kFrames[4]; }));

    // The editor's hook runs on the window's own ticks, and at once after idle.
    int idles = recorder.getIdleCalls();
    // At least three more calls must come while the test itself calls nothing on the frame.
    EXPECT_TRUE(eventually([&] { return recorder.getIdleCalls() > idles + 2; }));
    frame->idle();
    EXPECT_TRUE(frame->renderToPng(probes.file("window.png")));
    EXPECT_EQ(vkr::test::PngPixels(probes.file("window.png")).colourAt(20, 20), kFrames[4]);

    frame->forget();
    // Checked without waiting: the child window must be gone by the time forget returns.
    EXPECT_TRUE(children().empty());
    EXPECT_EQ(CFrame::getWindowErrorCount(), errorsBefore);
}

TEST_F(FrameWindowTest, PointerEventsReachTheControls) {
    CFrame* frame = openFrame(CRect(0, 0, 200, 100));
    CBitmap* slidePicture = new CBitmap("slide.png");
    // Three positions share the 60 pixels from 10 to 70, so each is 20 wide and their values are
    // 0, 0.5 and 1.
    auto* slide = new CHorizontalSwitch(CRect(10, 10, 70, 30), &recorder, 3, 3, 20.0, slidePicture);
    auto* onoff = new COnOffButton(CRect(100, 10, 120, 20), &recorder, 5, new CBitmap("onoff.png"));
    onoff->getBackground()->forget();
    auto* knob = new CAnimKnob(CRect(150, 50, 170, 70), &recorder, 1, new CBitmap("knob.png"));
    knob->getBackground()->forget();
    slidePicture->forget();
    frame->addView(slide);
    frame->addView(onoff);
    frame->addView(knob);
    ASSERT_TRUE(frame->isWindowOpen());
    std::string id = std::to_string(frame->getWindowId());
    // The first frame must be on screen before any click is sent, so that the window is known to
    // be up and drawn.
    ASSERT_TRUE(eventually([&] { return shown(frame->getWindowId(), 15, 15) == kFrames[0]; }));

    struct Click {
        int x;
        float value;
    };
    // 45 falls in the second third (30 to 50), 65 in the last and 12 in the first. Each click
    // moves to another position on purpose: one on the current position sends no change, and
    // awaitEvents would wait in vain for a third event.
    for (Click c : {Click{45, 0.5f}, Click{65, 1.0f}, Click{12, 0.0f}}) {
        SCOPED_TRACE(c.x);
        ASSERT_TRUE(xdotool({"mousemove", "--window", id, std::to_string(c.x), "20", "click", "1"}));
        EXPECT_EQ(awaitEvents(3), (Strings{"begin 3", "change 3", "end 3"}));
        EXPECT_EQ(slide->getValue(), c.value);
    }
    EXPECT_TRUE(eventually([&] { return shown(frame->getWindowId(), 15, 15) == kFrames[0]; }));

    ASSERT_TRUE(xdotool({"mousemove", "--window", id, "110", "15", "click", "1"}));
    EXPECT_EQ(awaitEvents(3), (Strings{"begin 5", "change 5", "end 5"}));
    EXPECT_EQ(onoff->getValue(), 1.0f);
    EXPECT_TRUE(eventually([&] { return shown(frame->getWindowId(), 110, 15) == kFrames[4]; }));

    // Starts in the middle so the drag has room upwards. setValue notifies nobody, so the events
    // awaited below come from the drag alone.
    knob->setValue(0.5f);
    // The pointer goes 40 pixels up in one jump and is released outside the knob, whose top is at
    // 50; the gesture must still be followed to its end. One jump makes one change.
    ASSERT_TRUE(xdotool({"mousemove", "--window", id, "160", "60", "mousedown", "1", "mousemove",
                         "--window", id, "160", "20", "mouseup", "1"}));
    EXPECT_EQ(awaitEvents(3), (Strings{"begin 1", "change 1", "end 1"}));
    EXPECT_FLOAT_EQ(knob->getValue(), 0.5f + 40 / CAnimKnob::kDragRange);
    frame->forget();
    EXPECT_EQ(CFrame::getWindowErrorCount(), errorsBefore);
}

TEST_F(FrameWindowTest, OpensAndClosesCleanlyManyTimes) {
    for (int i = 0; i < 25; ++i) {
        CFrame* frame = openFrame(CRect(0, 0, 100, 60));
        frame->addView(new CAnimKnob(CRect(10, 10, 30, 30), &recorder, 0, nullptr));
        ASSERT_TRUE(frame->isWindowOpen());
        // Rounds 0, 5, 10, 15 and 20 wait for a drawn picture; the others may close the window
        // before its first drawing.
        if (i % 5 == 0) { // some drawn, some closed at once
            EXPECT_TRUE(eventually([&] { return shown(frame->getWindowId(), 50, 50) == kBackground; }));
        }
        // Two windows in one parent at a time.
        CFrame* second = openFrame(CRect(100, 0, 200, 60));
        EXPECT_TRUE(second->isWindowOpen());
        EXPECT_EQ(children().size(), 2u);
        // The first frame closes while the second is still open, which must leave the second
        // usable: idle is called on it before it goes too.
        frame->forget();
        second->idle();
        second->forget();
        EXPECT_TRUE(children().empty());
    }
    EXPECT_EQ(CFrame::getWindowErrorCount(), errorsBefore);
}

TEST_F(FrameWindowTest, UnusableParentsOrDisplaysGiveAnOffscreenFrame) {
    xcb_window_t inputOnly = xcb_generate_id(connection);
    // An input-only window exists but cannot have a drawable child: the X server refuses to create
    // one in it.
    xcb_create_window(connection, 0, inputOnly, parent, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The frame receives nothing but the id, so the server must know the window before the frame
    // is built.
    xcb_flush(connection);
    for (uintptr_t bad : {uintptr_t(0x3ffffff0), uintptr_t(inputOnly)}) {
        CFrame* frame = new CFrame(CRect(0, 0, 50, 50), reinterpret_cast<void*>(bad), &recorder);
        EXPECT_FALSE(frame->isWindowOpen());
        EXPECT_EQ(frame->getWindowId(), 0u);
        // Without a window the frame still draws into a file.
        EXPECT_TRUE(frame->renderToPng(probes.file("offscreen.png")));
        frame->forget();
    }
    // DISPLAY belongs to the whole process. It is kept here and put back below, so that later
    // users find the private server again.
    std::string display = server.display();
    setenv("DISPLAY", ":65000", 1);
    CFrame* frame = new CFrame(CRect(0, 0, 50, 50), parentHandle(), &recorder);
    EXPECT_FALSE(frame->isWindowOpen());
    frame->forget();
    setenv("DISPLAY", display.c_str(), 1);
    xcb_destroy_window(connection, inputOnly);
}

TEST_F(FrameWindowTest, ParentDestroyedBeforeTheFrameIsHarmless) {
    CFrame* frame = openFrame(CRect(0, 0, 100, 60));
    ASSERT_TRUE(frame->isWindowOpen());
    EXPECT_TRUE(eventually([&] { return shown(frame->getWindowId(), 50, 50) == kBackground; }));
    // The server destroys child windows with their parent, so the frame's own window disappears
    // without the frame having asked for it.
    xcb_destroy_window(connection, parent);
    xcb_flush(connection);
    // Adding a view calls for a redraw after the window is gone; the pause then gives the window's
    // thread time to run into that before idle and forget are called.
    frame->addView(new CAnimKnob(CRect(10, 10, 30, 30), &recorder, 0, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    frame->idle();
    frame->forget();
    // Keeps TearDown from destroying the window a second time.
    parent = 0;
}
