#ifndef VKR_PLATFORM_LV2_LV2UI_H
#define VKR_PLATFORM_LV2_LV2UI_H

// An LV2 X11 UI made of a VST 2.4 effect's editor: the UI builds an effect of its own (the
// same factory as the DSP side; its audio never runs), which holds the parameter values the
// editor shows, and opens that effect's editor in the host's parent window (ui:parent), as a
// VST host would. The host's port events set the effect's parameters, so the views follow;
// a view the user moves reaches the effect's host callback as automation, which is kept per
// parameter and written to the port through the host's write function in the next idle call
// (ui:idleInterface), on the UI thread. The window's size goes to the host through ui:resize.
//
// Ports: the effect's audio inputs, its audio outputs, then one control input per parameter
// (the layout of Lv2Effect).

#include <lv2/ui/ui.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "lv2/Lv2Effect.h"

namespace vkr::lv2 {

class Lv2Ui {
public:
    // Null without ui:parent, when no effect is built or its editor opens no window.
    static std::unique_ptr<Lv2Ui> create(EffectFactory factory, LV2UI_Write_Function write,
                                         LV2UI_Controller controller, LV2UI_Widget* widget,
                                         const LV2_Feature* const* features);
    // Closes the window and the effect.
    ~Lv2Ui();
    Lv2Ui(const Lv2Ui&) = delete;
    Lv2Ui& operator=(const Lv2Ui&) = delete;

    // A float written to a control port (format 0): the view shows it. Other ports and
    // formats are ignored.
    void portEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer);
    // Lets the window catch up and writes the values the user set since the last call. 0.
    int idle();

    // The host callback the UI's effect is built with.
    static VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                  VstIntPtr value, void* ptr, float opt);

private:
    // A parameter the user set: its value and whether it waits to be written.
    struct Pending {
        std::atomic<float> value{0.0f};
        std::atomic<bool> waiting{false};
    };

    Lv2Ui(AEffect* record, LV2UI_Write_Function write, LV2UI_Controller controller);
    bool openWindow(void* parent);

    AEffect* aeffect;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    uint32_t firstControl;
    std::vector<Pending> pending;
    bool open = false;
    uint32_t windowId = 0;
    int windowWidth = 0;
    int windowHeight = 0;
};

} // namespace vkr::lv2

#endif
