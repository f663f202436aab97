/*
 * Shows a VST effect's editor inside an LV2 host's window and carries parameter values both ways.
 * create builds a separate effect, opens its editor and reports the window and its size. Host
 * changes enter through portEvent and go to setParameter. User changes arrive in hostCallback,
 * wait in pending, and leave through the host's write function in idle.
 */
#include "lv2/Lv2Ui.h"

#include <cstring>

#include "lv2/Features.h"
#include "vst/AudioEffect.h"
#include "vst/CallGuard.h"
#include "vstgui/AEffGUIEditor.h"
#include "vstgui/CFrame.h"

namespace vkr::lv2 {

std::unique_ptr<Lv2Ui> Lv2Ui::create(EffectFactory factory, LV2UI_Write_Function write,
                                     LV2UI_Controller controller, LV2UI_Widget* widget,
                                     const LV2_Feature* const* features) {
    void* parent = const_cast<void*>(featureData(features, LV2_UI__parent));
    if (!factory || !write || !widget || !parent)
        return nullptr;
    AudioEffect* effect = vst::guarded<AudioEffect*>(nullptr, [&] { return factory(&Lv2Ui::hostCallback); });
    if (!effect)
        return nullptr;
    std::unique_ptr<Lv2Ui> ui;
    // If the constructor throws, its destructor does not run, so the effect is closed here.
    try {
        ui.reset(new Lv2Ui(effect->getAeffect(), write, controller));
    } catch (...) {
        effect->getAeffect()->dispatcher(effect->getAeffect(), effClose, 0, 0, nullptr, 0.0f);
        throw;
    }
    // Returning null destroys ui, which closes the editor if it was opened and then the effect.
    // The host's widget is left unwritten.
    if (!ui->openWindow(parent))
        return nullptr;
    *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->windowId));
    if (const auto* resize = static_cast<const LV2UI_Resize*>(featureData(features, LV2_UI__resize));
        resize && resize->ui_resize)
        resize->ui_resize(resize->handle, ui->windowWidth, ui->windowHeight);
    return ui;
}

// With 2 inputs and 2 outputs firstControl is 4, so parameter 3 is port 7.
Lv2Ui::Lv2Ui(AEffect* record, LV2UI_Write_Function write, LV2UI_Controller controller)
    : aeffect(record),
      write(write),
      controller(controller),
      firstControl(static_cast<uint32_t>(std::max(record->numInputs, 0) + std::max(record->numOutputs, 0))),
      pending(static_cast<size_t>(std::max(record->numParams, 0))) {
    // Set before effOpen, so automation sent while the effect opens already finds this UI.
    aeffect->user = this;
    aeffect->dispatcher(aeffect, effOpen, 0, 0, nullptr, 0.0f);
}

Lv2Ui::~Lv2Ui() {
    if (open)
        aeffect->dispatcher(aeffect, effEditClose, 0, 0, nullptr, 0.0f);
    // Cleared before closing, so late automation no longer reaches pending.
    aeffect->user = nullptr;
    aeffect->dispatcher(aeffect, effClose, 0, 0, nullptr, 0.0f); // the effect deletes itself
}

bool Lv2Ui::openWindow(void* parent) {
    ERect* rect = nullptr;
    if (aeffect->dispatcher(aeffect, effEditGetRect, 0, 0, &rect, 0.0f) && rect) {
        windowWidth = rect->right - rect->left;
        windowHeight = rect->bottom - rect->top;
    }
    if (!aeffect->dispatcher(aeffect, effEditOpen, 0, 0, parent, 0.0f))
        return false;
    // Set before the window is looked up: if that fails, the destructor still closes the editor.
    open = true;
    // The window the editor made in the parent is the UI's widget.
    auto* effect = static_cast<AudioEffect*>(aeffect->object);
    // The cast gives null when there is no editor or it is of another kind; the UI is then
    // refused, as there is no window to report.
    auto* editor = dynamic_cast<AEffGUIEditor*>(effect->getEditor());
    VSTGUI::CFrame* frame = editor ? editor->getFrame() : nullptr;
    windowId = frame ? frame->getWindowId() : 0;
    return windowId != 0;
}

VstIntPtr Lv2Ui::hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt) {
    if (opcode == audioMasterVersion)
        return kVstVersion;
    auto* self = effect ? static_cast<Lv2Ui*>(effect->user) : nullptr;
    if (opcode == audioMasterAutomate && self && index >= 0 && static_cast<size_t>(index) < self->pending.size()) {
        Pending& p = self->pending[static_cast<size_t>(index)];
        // The value is stored before the flag, so an idle that sees the flag reads this value or a
        // newer one.
        p.value.store(opt);
        p.waiting.store(true);
    }
    return 0;
}

void Lv2Ui::portEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    // The lower bound is tested before the subtraction, which is unsigned and would wrap for an
    // audio port.
    if (format != 0 || size != sizeof(float) || !buffer || port < firstControl ||
        port - firstControl >= pending.size())
        return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    aeffect->setParameter(aeffect, static_cast<VstInt32>(port - firstControl), value);
}

int Lv2Ui::idle() {
    // Comes first, so automation the editor sends during it is written in this same call.
    aeffect->dispatcher(aeffect, effEditIdle, 0, 0, nullptr, 0.0f);
    for (size_t i = 0; i < pending.size(); ++i) {
        Pending& p = pending[i];
        // The flag is cleared before the value is read. A change in between sets it again and is
        // written next time, not lost. Several moves between two calls become one write of the
        // latest value.
        if (!p.waiting.exchange(false))
            continue;
        const float value = p.value.load();
        write(controller, firstControl + static_cast<uint32_t>(i), sizeof value, 0, &value);
    }
    return 0;
}

} // namespace vkr::lv2
