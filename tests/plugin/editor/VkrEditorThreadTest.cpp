// ctest-label: threads
// Parameters set on another thread (as a host's audio or automation thread does) while the
// host's thread opens and closes the window, offscreen and in a real X11 window under a
// private X server: nothing waits, nothing races, and the last values are shown.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "plugin/editor/EditorTestSupport.h"
#include "support/Eventually.h"
#include "support/XvfbServer.h"

using namespace VSTGUI;
using namespace vkr::test;

namespace {

// Sets every parameter over and over until stopped, then each to its final value.
class Writer {
public:
    static float finalValue(int i) { return (i % 3) / 2.0f; }

    explicit Writer(EffectDouble& fx) : thread([this, &fx] {
        for (long n = 0; !stop.load(); ++n)
            fx.setParameter(static_cast<VstInt32>(n % 9), static_cast<float>(n % 7) / 6.0f);
        for (int i = 0; i < 9; ++i)
            fx.setParameter(i, finalValue(i));
    }) {}
    ~Writer() { finish(); }
    void finish() {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

bool showsFinalValues(EffectDouble& fx) {
    for (int i = 0; i < 9; ++i)
        if (fx.editor().getControlViews()[static_cast<size_t>(i)]->getValue() != Writer::finalValue(i))
            return false;
    return true;
}

class EditorThreadTest : public ::testing::Test {
protected:
    LayoutPictures pictures;
    HostLog log;
    KitObjectsCheck kitObjects;
    std::unique_ptr<EffectDouble> effect = std::make_unique<EffectDouble>(log, builtInControls());
};

} // namespace

TEST_F(EditorThreadTest, ParametersSetWhileOffscreenWindowsOpenAndClose) {
    EffectDouble& fx = *effect;
    {
        Writer writer(fx);
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(fx.editor().openWindow(nullptr));
            fx.editor().idle();
            if (i % 10 == 0) {
                EXPECT_TRUE(fx.frame()->renderToPng(pictures.folder.file("render.png")));
            }
            fx.editor().close();
        }
        ASSERT_TRUE(fx.editor().openWindow(nullptr));
        writer.finish();
    }
    fx.editor().idle();
    EXPECT_TRUE(showsFinalValues(fx));
}

TEST_F(EditorThreadTest, ParametersSetWhileRealWindowsOpenAndClose) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started";
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_window_t parent = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0,
                      LayoutPictures::kWidth, LayoutPictures::kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection, parent);
    xcb_flush(connection);
    void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(parent));

    EffectDouble& fx = *effect;
    {
        Writer writer(fx);
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(fx.editor().open(handle));
            ASSERT_TRUE(fx.frame()->isWindowOpen());
            // Some windows live through a few passes of their own thread, some close at once.
            if (i % 3 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            if (i % 2 == 0)
                fx.editor().idle();
            fx.editor().close();
        }
        ASSERT_TRUE(fx.editor().open(handle));
        writer.finish();
    }
    // Shown by the window's own passes, without idle calls: some hosts never make them.
    EXPECT_TRUE(eventually([&] { return showsFinalValues(fx); }));
    fx.editor().close();
    EXPECT_EQ(CFrame::getWindowErrorCount(), 0u);
    xcb_destroy_window(connection, parent);
    xcb_disconnect(connection);
}
