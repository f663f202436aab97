// ctest-label: threads
// The editor in a host's real X11 window, on a private X server: the editor-open opcode
// answers whether a window is shown (and leaves nothing behind when it is not), and what the
// user does in the window, whose events the kit reads on its own thread, reaches the effect
// and the host only on the host's thread, at its idle calls.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/editor/EditorTestSupport.h"
#include "support/Eventually.h"
#include "support/XvfbServer.h"

using namespace VSTGUI;
using namespace vkr::test;

namespace {

// Gives every test its own X server and a parent window of the panel's size, created over a
// connection that belongs to the test, as a host would own it. The tests make the effect
// themselves, because some need to change the display, the pictures or the controls first. A
// failed assertion in SetUp skips the test body but not TearDown, which therefore checks whether a
// connection was made.
class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running()) << "Xvfb could not be started";
        // xcb_connect takes the display from DISPLAY and never returns null, so only the error
        // check tells whether it worked.
        connection = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        parent = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0,
                          LayoutPictures::kWidth, LayoutPictures::kHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection, parent);
        // Requests wait in the connection's buffer until flushed, and the window has to be known
        // to the server before the editor is handed its id.
        xcb_flush(connection);
        errorsBefore = CFrame::getWindowErrorCount();
    }
    void TearDown() override {
        // The effect goes first: its window is a child of the parent, and destroying the parent
        // would destroy that child while the editor still holds it. Errors raised by this last
        // close are still counted below.
        effect.reset();
        if (connection) {
            xcb_destroy_window(connection, parent);
            xcb_disconnect(connection);
        }
        EXPECT_EQ(CFrame::getWindowErrorCount(), errorsBefore);
    }

    static void* handle(uint32_t window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }

    // Asks the server itself how many windows the parent holds, independently of what the editor
    // reports. The call waits for the reply, which the caller must free; a failed query counts as
    // 0.
    size_t children() {
        auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
        size_t n = tree ? static_cast<size_t>(xcb_query_tree_children_length(tree)) : 0;
        std::free(tree);
        return n;
    }

    VstIntPtr dispatch(VstInt32 opcode, void* ptr = nullptr) {
        AEffect* e = effect->getAeffect();
        return e->dispatcher(e, opcode, 0, 0, ptr, 0.0f);
    }

    // Top, left, bottom, right. The result is empty if the effect leaves the pointer null, which
    // matches no expected rectangle.
    std::vector<int> rect() {
        ERect* r = nullptr;
        dispatch(effEditGetRect, &r);
        return r ? std::vector<int>{r->top, r->left, r->bottom, r->right} : std::vector<int>{};
    }

    // Members are destroyed in reverse order, so the server outlives everything that talks to it
    // and the live-object check runs after the effect is gone.
    XvfbServer server;
    LayoutPictures pictures;
    HostLog log;
    KitObjectsCheck kitObjects;
    xcb_connection_t* connection = nullptr;
    xcb_window_t parent = 0;
    uint64_t errorsBefore = 0;
    std::unique_ptr<EffectDouble> effect;
};

using Calls = std::vector<HostLog::Call>;

} // namespace

TEST_F(EditorWindowTest, OpenAnswersWhetherAWindowIsShownAndLeavesNothingWhenNot) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // An input-only window has no pixels, and X refuses to create a drawable child in it. It hangs
    // off the root, so children() does not count it.
    xcb_window_t inputOnly = xcb_generate_id(connection);
    xcb_create_window(connection, 0, inputOnly, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(connection);
    const std::string display = server.display();
    const vkr::UIProperties unknownType{"CKnob", "Z7R2knob.png", 0, 0, 70, 70, 0, 0.0};
    const auto nothing = [] {};
    const auto unknownControl = [&] {
        return std::make_shared<ControlList>(ControlList{layoutControl("K", 0, unknownType)});
    };

    // One way to open the editor. The before step runs ahead of the effect's construction, since
    // the editor has its size from the moment it is made.
    struct Case {
        std::string what;
        void* parent;
        bool shown;
        std::function<void()> before;
        std::function<std::shared_ptr<ControlList>()> controls;
        bool panel; // "background.png" there
    };
    // Offscreen, an editor without its background opens at 0 x 0; in a real window the same editor
    // has to answer 0, as X has no windows of zero size.
    const std::vector<Case> cases = {
        {"the host's window", handle(parent), true, nothing, builtInControls, true},
        {"no parent", nullptr, false, nothing, builtInControls, true},
        {"a window the display does not know", handle(0x3ffffff0), false, nothing, builtInControls, true},
        {"an input-only window", handle(inputOnly), false, nothing, builtInControls, true},
        {"no display", handle(parent), false, [] { setenv("DISPLAY", ":65000", 1); }, builtInControls, true},
        {"a control type the editor does not know", handle(parent), false, nothing, unknownControl, true},
        {"no panel picture", handle(parent), false,
         [&] { std::remove(pictures.folder.file("background.png").c_str()); }, builtInControls, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        effect = std::make_unique<EffectDouble>(log, c.controls());
        // The panel's size either way, from the moment the editor is made.
        const std::vector<int> expectedRect =
            c.panel ? std::vector<int>{0, 0, LayoutPictures::kHeight, LayoutPictures::kWidth}
                    : std::vector<int>{0, 0, 0, 0};
        EXPECT_EQ(rect(), expectedRect);
        const int64_t closed = CBaseObject::getLiveObjectCount();

        // openWindow throws for an unknown control type; through the dispatcher that refusal has
        // to arrive as a plain 0.
        EXPECT_EQ(dispatch(effEditOpen, c.parent), c.shown ? 1 : 0);
        EXPECT_EQ(effect->editor().isOpen(), c.shown);
        EXPECT_EQ(children(), c.shown ? 1u : 0u);
        EXPECT_EQ(rect(), expectedRect);
        // Checked before the close below, which could otherwise tidy up what a refused open left
        // behind.
        if (!c.shown) {
            EXPECT_EQ(CBaseObject::getLiveObjectCount(), closed);
            EXPECT_EQ(effect->editor().getControlViews(),
                      std::vector<CControl*>(effect->controls->size(), nullptr));
        }
        // Sent after refused opens too, where it must change nothing.
        dispatch(effEditClose);
        EXPECT_EQ(children(), 0u);
        EXPECT_EQ(CBaseObject::getLiveObjectCount(), closed);
        EXPECT_TRUE(log.take().empty());
        effect.reset();
        // Put the display and the panel picture back, whichever the case changed, so that each
        // case starts from the same state.
        setenv("DISPLAY", display.c_str(), 1);
        pictures.folder.strip("background.png", LayoutPictures::kWidth, LayoutPictures::kHeight,
                              {LayoutPictures::kPanel});
    }
    xcb_destroy_window(connection, inputOnly);
}

TEST_F(EditorWindowTest, ClicksInTheWindowReachTheHostOnItsOwnThreadAtItsIdle) {
    effect = std::make_unique<EffectDouble>(log, builtInControls());
    ASSERT_EQ(dispatch(effEditOpen, handle(parent)), 1);
    const std::vector<CControl*>& views = effect->editor().getControlViews();
    // xdotool takes its coordinates relative to this window, so they equal the layout's.
    const std::string window = std::to_string(effect->frame()->getWindowId());
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return runProgram(args) == 0;
    };

    // The oversampling switch's last third; the CPU toggle (down) on its lower half; the
    // input knob dragged up. The window shows each at once; no idle, so nothing reaches the
    // effect or the host.
    ASSERT_TRUE(xdotool({"mousemove", "--window", window, "428", "57", "click", "1"}));
    ASSERT_TRUE(xdotool({"mousemove", "--window", window, "380", "245", "click", "1"}));
    ASSERT_TRUE(xdotool({"mousemove", "--window", window, "66", "227", "mousedown", "1", "mousemove",
                         "--window", window, "66", "207", "mouseup", "1"}));
    // The clicks arrive on another thread, so the values are polled. The knob starts at 0.5 and a
    // 20 pixel drag brings it to about 0.6; 0.55 is passed only once the drag has been handled.
    EXPECT_TRUE(eventually([&] {
        return views[3]->getValue() == 1.0f && views[8]->getValue() == 0.0f && views[0]->getValue() > 0.55f;
    }));
    const float knob = views[0]->getValue();
    // The wait above ends on values, not on the knob's button release, so this pause also lets the
    // gesture's end arrive before the idle call.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a few passes of the window
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(effect->getParameter(3), 0.0f);
    EXPECT_EQ(effect->getParameter(8), 1.0f);
    EXPECT_EQ(views[3]->getValue(), 1.0f); // the window did not take the effect's old value

    // The host's idle: every edit, in order, on this thread.
    dispatch(effEditIdle);
    const Calls calls = log.take();
    // The order is that of the user's actions (3, 8, 0), not of the parameter numbers, and each
    // value lies between its own begin and end.
    EXPECT_EQ(calls, (Calls{beginEdit(3), automate(3, 1.0f), endEdit(3), beginEdit(8), automate(8, 0.0f),
                            endEdit(8), beginEdit(0), automate(0, knob), endEdit(0)}));
    for (const HostLog::Call& call : calls)
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << call;
    EXPECT_EQ(effect->getParameter(3), 1.0f);
    EXPECT_EQ(effect->getParameter(8), 0.0f);
    EXPECT_EQ(effect->getParameter(0), knob);
    dispatch(effEditClose);
}
