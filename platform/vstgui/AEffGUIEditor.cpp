/*
 * Connects an effect's editor calls to a kit frame. This class's open stores only the host's
 * window, while idle and close act on the frame once it has been set.
 */
#include "vstgui/AEffGUIEditor.h"

#include "vst/AudioEffectX.h"
#include "vstgui/CFrame.h"

std::atomic<int32_t> AEffGUIEditor::knobMode{AEffGUIEditor::kCircularMode};

AEffGUIEditor::AEffGUIEditor(AudioEffect* effect) : AEffEditor(effect) {}

AEffGUIEditor::~AEffGUIEditor() { AEffGUIEditor::close(); }

bool AEffGUIEditor::getRect(ERect** r) {
    *r = &rect;
    return true;
}

bool AEffGUIEditor::open(void* parent) {
    systemWindow = parent;
    return true;
}

void AEffGUIEditor::close() {
    // The member is cleared first, so isOpen already answers false while the frame is released.
    VSTGUI::CFrame* old = frame;
    frame = nullptr;
    systemWindow = nullptr;
    if (old)
        old->forget();
}

void AEffGUIEditor::idle() {
    if (frame)
        frame->idle();
}

void AEffGUIEditor::setKnobMode(int32_t mode) { knobMode.store(mode); }

int32_t AEffGUIEditor::getKnobMode() { return knobMode.load(); }

void AEffGUIEditor::beginEdit(int32_t index) {
    // The cast gives null for any other kind of effect, and the report is then dropped.
    if (auto* fx = dynamic_cast<AudioEffectX*>(effect))
        fx->beginEdit(index);
}

void AEffGUIEditor::endEdit(int32_t index) {
    if (auto* fx = dynamic_cast<AudioEffectX*>(effect))
        fx->endEdit(index);
}
