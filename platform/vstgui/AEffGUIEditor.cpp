/*
 * Moves edits from the window's thread to the host's: the reporting methods only fill the queue,
 * and idle and close empty it through deliverEdits. The frame pointer decides whether the editor
 * is open. Closing with delivery and destruction without it share closeFrame.
 */
#include "vstgui/AEffGUIEditor.h"

#include "vst/AudioEffectX.h"
#include "vst/CallGuard.h"
#include "vstgui/CFrame.h"

std::atomic<int32_t> AEffGUIEditor::knobMode{AEffGUIEditor::kCircularMode};

AEffGUIEditor::AEffGUIEditor(AudioEffect* effect)
    : AEffEditor(effect), edits(effect ? effect->getAeffect()->numParams : 0) {}

AEffGUIEditor::~AEffGUIEditor() {
    // The frame goes first, so edits queued while it is released are dropped too.
    AEffGUIEditor::closeFrame();
    dropEdits();
}

bool AEffGUIEditor::getRect(ERect** r) {
    *r = &rect;
    return true;
}

bool AEffGUIEditor::open(void* parent) {
    systemWindow = parent;
    return true;
}

void AEffGUIEditor::closeFrame() {
    VSTGUI::CFrame* old = frame;
    // Cleared before the reference is dropped, so code running during forget already finds the
    // editor closed.
    frame = nullptr;
    systemWindow = nullptr;
    if (old)
        old->forget();
}

void AEffGUIEditor::close() {
    closeFrame();
    deliverEdits();
}

void AEffGUIEditor::idle() {
    deliverEdits();
    // Tested after delivery, because a host called from there may have closed the editor.
    if (frame)
        frame->idle();
}

void AEffGUIEditor::setKnobMode(int32_t mode) { knobMode.store(mode); }

int32_t AEffGUIEditor::getKnobMode() { return knobMode.load(); }

void AEffGUIEditor::beginEdit(int32_t index) { edits.begin(index); }

void AEffGUIEditor::endEdit(int32_t index) { edits.end(index); }

void AEffGUIEditor::queueAutomate(int32_t index, float value) { edits.value(index, value); }

void AEffGUIEditor::deliverEdits() {
    if (delivering || !effect)
        return;
    delivering = true;
    // Resets the flag even when a thread cancellation unwinds through here; left set, it would
    // block every later delivery.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{delivering};
    // Null for a plain AudioEffect, which then gets values but no gesture marks.
    auto* fx = dynamic_cast<AudioEffectX*>(effect);
    // Edits queued during one batch come out in the next take.
    for (std::vector<VSTGUI::EditQueue::Edit> batch = edits.take(); !batch.empty();
         batch = edits.take()) {
        for (const VSTGUI::EditQueue::Edit& e : batch) {
            // One failing call must not keep the others, the ends of gestures among them,
            // from the host.
            vkr::vst::guardedCall([&] {
                switch (e.kind) {
                case VSTGUI::EditQueue::Edit::Begin:
                    if (fx)
                        fx->beginEdit(e.index);
                    break;
                case VSTGUI::EditQueue::Edit::Value:
                    effect->setParameterAutomated(e.index, e.value);
                    break;
                case VSTGUI::EditQueue::Edit::End:
                    if (fx)
                        fx->endEdit(e.index);
                    break;
                }
            });
            edits.done(e);
        }
    }
}
