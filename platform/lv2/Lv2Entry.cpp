// The plug-in's exported LV2 entry points: the DSP descriptor and the UI descriptor, both for
// the effect the plug-in builds with createEffectInstance, under the URIs it names
// (lv2PluginUri, lv2UiUri). Built into every LV2 plug-in library. Nothing thrown inside
// crosses these C functions.

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstring>

#include "lv2/Lv2Effect.h"
#include "lv2/Lv2Plugin.h"
#include "lv2/Lv2Ui.h"
#include "vst/AudioEffect.h"
#include "vst/CallGuard.h"

using vkr::lv2::Lv2Effect;
using vkr::lv2::Lv2Ui;
using vkr::vst::guarded;
using vkr::vst::guardedCall;

namespace {

Lv2Effect* effectOf(LV2_Handle handle) { return static_cast<Lv2Effect*>(handle); }
Lv2Ui* uiOf(LV2UI_Handle handle) { return static_cast<Lv2Ui*>(handle); }

extern "C" {

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    // release passes ownership to the host as the opaque handle; cleanup takes it back. A refused
    // rate, a failed factory or an exception gives the host null.
    return guarded<LV2_Handle>(nullptr, [&] { return Lv2Effect::create(createEffectInstance, rate, features).release(); });
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    // Needs no guard, since connecting only stores a pointer.
    if (handle)
        effectOf(handle)->connectPort(port, data);
}

void activate(LV2_Handle handle) {
    guardedCall([&] {
        if (handle)
            effectOf(handle)->activate();
    });
}

void run(LV2_Handle handle, uint32_t frames) {
    guardedCall([&] {
        if (handle)
            effectOf(handle)->run(frames);
    });
}

void deactivate(LV2_Handle handle) {
    guardedCall([&] {
        if (handle)
            effectOf(handle)->deactivate();
    });
}

void cleanup(LV2_Handle handle) {
    // Deleting null does nothing, so no check is needed. The destructor deactivates first if the
    // host has not.
    guardedCall([&] { delete effectOf(handle); });
}

const void* extensionData(const char*) { return nullptr; }

LV2UI_Handle uiInstantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                           LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    return guarded<LV2UI_Handle>(nullptr, [&]() -> LV2UI_Handle {
        // The UI's port numbers and parameters fit this library's own plug-in only, so a request
        // for another plug-in URI is refused.
        if (!pluginUri || std::strcmp(pluginUri, lv2PluginUri()) != 0)
            return nullptr;
        // This builds a second effect, separate from the one instantiate made; the two exchange
        // values through the host's ports.
        return Lv2Ui::create(createEffectInstance, write, controller, widget, features).release();
    });
}

void uiCleanup(LV2UI_Handle handle) {
    guardedCall([&] { delete uiOf(handle); });
}

void uiPortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    guardedCall([&] {
        if (handle)
            uiOf(handle)->portEvent(port, size, format, buffer);
    });
}

int uiIdle(LV2UI_Handle handle) {
    // A non-zero answer tells the host that the UI is finished and need not be idled again. It is
    // given for a null handle or after an exception; idle itself returns 0.
    return guarded(1, [&] { return handle ? uiOf(handle)->idle() : 1; });
}

const LV2UI_Idle_Interface idleInterface = {uiIdle};

const void* uiExtensionData(const char* uri) {
    // The host reaches uiIdle only through this table, and values the user sets are written from
    // there, so without it they would never arrive at the ports.
    return uri && std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &idleInterface : nullptr;
}

} // extern "C"

} // namespace

extern "C" {

__attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    // Static, because the host keeps the pointer after the call; it is filled on the first call.
    // The order of the entries must follow the fields of LV2_Descriptor.
    static const LV2_Descriptor descriptor = {lv2PluginUri(), instantiate, connectPort, activate,
                                              run,            deactivate,  cleanup,     extensionData};
    // Hosts count up from 0 until they get null, so index 1 ends the list.
    return index == 0 ? &descriptor : nullptr;
}

__attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    static const LV2UI_Descriptor descriptor = {lv2UiUri(), uiInstantiate, uiCleanup, uiPortEvent,
                                                uiExtensionData};
    // The library has one UI, listed in the same way as the plug-in.
    return index == 0 ? &descriptor : nullptr;
}

} // extern "C"
