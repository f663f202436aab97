// The LV2 UI, loaded from the bundle's library as a host loads it, on a private X server: it
// opens in the host's parent window and tells the host its size; a click on a view reaches
// the host's write function only inside the host's idle call, on the host's thread; the UI
// refuses to open without a parent or for another plug-in, and ignores port events it cannot
// take.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <lv2/ui/ui.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Lv2TestSupport.h"
#include "support/Eventually.h"
#include "support/XvfbServer.h"

using namespace vkr::test;

namespace {

struct Write {
    uint32_t port;
    float value;
    bool inIdle;
    std::thread::id thread;
};

class Lv2UiTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running()) << "Xvfb could not be started";
        library = dlopen((lv2Bundle + "/vkr-preamp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor = entry(0);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(entry(1), nullptr);
        EXPECT_STREQ(descriptor->URI, PluginIdentity::uiUri);
        idleInterface = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idleInterface, nullptr);

        connection = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(connection), 0);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        parent = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0, 640, 480, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection, parent);
        xcb_flush(connection);
    }
    void TearDown() override {
        if (connection) {
            xcb_destroy_window(connection, parent);
            xcb_disconnect(connection);
        }
        // The library stays loaded (it is linked never to be unloaded).
    }

    LV2UI_Handle instantiate(const char* plugin, bool withParent, LV2UI_Write_Function write = &Lv2UiTest::record) {
        parentFeature = {LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))};
        resize = {this, &Lv2UiTest::resized};
        resizeFeature = {LV2_UI__resize, &resize};
        std::vector<const LV2_Feature*> features = {&resizeFeature};
        if (withParent)
            features.push_back(&parentFeature);
        features.push_back(nullptr);
        widget = nullptr;
        return descriptor->instantiate(descriptor, plugin, lv2Bundle.c_str(), write, this, &widget, features.data());
    }

    // The host's idle call, on this thread.
    void idle(LV2UI_Handle ui) {
        inIdle = true;
        EXPECT_EQ(idleInterface->idle(ui), 0);
        inIdle = false;
    }

    std::vector<xcb_window_t> children() {
        std::vector<xcb_window_t> list;
        auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
        if (!tree)
            return list;
        const xcb_window_t* c = xcb_query_tree_children(tree);
        list.assign(c, c + xcb_query_tree_children_length(tree));
        free(tree);
        return list;
    }

    static void record(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        auto* self = static_cast<Lv2UiTest*>(controller);
        EXPECT_EQ(size, sizeof(float));
        EXPECT_EQ(format, 0u);
        float value;
        std::memcpy(&value, buffer, sizeof value);
        self->writes.push_back({port, value, self->inIdle, std::this_thread::get_id()});
    }
    static int resized(LV2UI_Feature_Handle handle, int width, int height) {
        static_cast<Lv2UiTest*>(handle)->sizes.push_back({width, height});
        return 0;
    }

    XvfbServer server;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    xcb_connection_t* connection = nullptr;
    xcb_window_t parent = 0;
    LV2_Feature parentFeature{}, resizeFeature{};
    LV2UI_Resize resize{};
    LV2UI_Widget widget = nullptr;
    bool inIdle = false;
    std::vector<Write> writes;
    std::vector<std::pair<int, int>> sizes;
};

TEST_F(Lv2UiTest, RefusesWithoutParentOrForAnotherPlugin) {
    EXPECT_EQ(instantiate(PluginIdentity::uri, false), nullptr);
    EXPECT_EQ(instantiate("urn:another:plugin", true), nullptr);
    EXPECT_EQ(instantiate(nullptr, true), nullptr);
    EXPECT_EQ(instantiate(PluginIdentity::uri, true, nullptr), nullptr);
    EXPECT_TRUE(children().empty());
}

TEST_F(Lv2UiTest, OpensInTheParentTellsItsSizeAndWritesOnlyInIdle) {
    LV2UI_Handle ui = instantiate(PluginIdentity::uri, true);
    ASSERT_NE(ui, nullptr);
    const auto window = static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(widget));
    EXPECT_EQ(children(), std::vector<xcb_window_t>{window});
    auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    ASSERT_NE(geometry, nullptr);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], (std::pair<int, int>{geometry->width, geometry->height}));
    EXPECT_GT(geometry->width, 400);
    free(geometry);

    // Port events the UI cannot take: audio ports, ports beyond the last, other formats and
    // sizes, no buffer. None is written back.
    const float one = 1.0f;
    const double wide = 1.0;
    descriptor->port_event(ui, 0, sizeof one, 0, &one);
    descriptor->port_event(ui, 13, sizeof one, 0, &one);
    descriptor->port_event(ui, 7, sizeof one, 1, &one);
    descriptor->port_event(ui, 7, sizeof wide, 0, &wide);
    descriptor->port_event(ui, 7, sizeof one, 0, nullptr);
    idle(ui);
    EXPECT_TRUE(writes.empty());

    // A click on the oversampling switch's last third (its view at 395,47, 40 x 20): the
    // window's own thread takes it; the write waits for the host's idle call.
    ASSERT_TRUE(eventually([&] {
        return runProgram({"xdotool", "mousemove", "--window", std::to_string(window), "430", "57", "click", "1"}) == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(writes.empty()) << "written outside the host's idle call";
    ASSERT_TRUE(eventually([&] {
        idle(ui);
        return !writes.empty();
    }));
    const Write& w = writes.front();
    EXPECT_EQ(w.port, firstControlPort + 3);
    EXPECT_EQ(w.value, 1.0f);
    for (const Write& each : writes) {
        EXPECT_TRUE(each.inIdle);
        EXPECT_EQ(each.thread, std::this_thread::get_id());
    }
    // Once written, not again.
    const size_t count = writes.size();
    idle(ui);
    EXPECT_EQ(writes.size(), count);

    descriptor->cleanup(ui);
    EXPECT_TRUE(eventually([&] { return children().empty(); }));
}

// A host that destroys its window before it cleans the UI up.
TEST_F(Lv2UiTest, ParentDestroyedFirst) {
    LV2UI_Handle ui = instantiate(PluginIdentity::uri, true);
    ASSERT_NE(ui, nullptr);
    xcb_destroy_window(connection, parent);
    xcb_flush(connection);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    idle(ui);
    const float half = 0.5f;
    descriptor->port_event(ui, firstControlPort + 3, sizeof half, 0, &half);
    idle(ui);
    descriptor->cleanup(ui);
    xcb_disconnect(connection);
    connection = nullptr;
}

} // namespace
