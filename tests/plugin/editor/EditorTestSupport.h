#ifndef VKR_TESTS_PLUGIN_EDITOR_EDITORTESTSUPPORT_H
#define VKR_TESTS_PLUGIN_EDITOR_EDITORTESTSUPPORT_H

// The editor against a small effect that holds a control list (the built-in model's, or one
// made for a test) and forwards every parameter change to its editor as the plug-in's effect
// does; a host callback that records what the effect tells the host; probe pictures under the
// names the built-in layout uses, whose frames are solid colours.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/Control.h"
#include "core/Driver.h"
#include "editor/CreateEditor.h"
#include "editor/VkrEditor.h"
#include "plugin/PreampModel.h"
#include "support/ProbePictures.h"
#include "vst/AudioEffectX.h"
#include "vstgui/VSTGUI.h"

namespace vkr::test {

using ControlList = std::vector<std::shared_ptr<Control>>;

// What an effect told its host: automate (0), begin edit (43), end edit (44), each with the
// thread it came on (not compared).
class HostLog {
public:
    struct Call {
        int opcode;
        int index;
        float value;
        std::thread::id thread{};
        bool operator==(const Call& o) const {
            return opcode == o.opcode && index == o.index && value == o.value;
        }
        friend std::ostream& operator<<(std::ostream& out, const Call& c) {
            return out << "{opcode " << c.opcode << ", index " << c.index << ", value " << c.value << "}";
        }
    };

    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr,
                              void*, float opt) {
        if (opcode == audioMasterVersion)
            return kVstVersion;
        auto* log = effect ? static_cast<HostLog*>(effect->user) : nullptr;
        if (!log || (opcode != audioMasterAutomate && opcode != audioMasterBeginEdit &&
                     opcode != audioMasterEndEdit))
            return 0;
        std::lock_guard<std::mutex> lock(log->mutex);
        log->calls.push_back({opcode, index, opcode == audioMasterAutomate ? opt : 0.0f,
                              std::this_thread::get_id()});
        return 1;
    }

    std::vector<Call> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Call> out;
        out.swap(calls);
        return out;
    }

private:
    std::mutex mutex;
    std::vector<Call> calls;
};

inline HostLog::Call automate(int index, float value) { return {audioMasterAutomate, index, value}; }
inline HostLog::Call beginEdit(int index) { return {audioMasterBeginEdit, index, 0.0f}; }
inline HostLog::Call endEdit(int index) { return {audioMasterEndEdit, index, 0.0f}; }

// An effect with one parameter per control: setParameter stores the value in the control and
// forwards it to the editor, getParameter reads the control. Its editor comes from
// createEditor and is owned by the effect.
class EffectDouble : public AudioEffectX {
public:
    EffectDouble(HostLog& log, const std::shared_ptr<ControlList>& list)
        : AudioEffectX(HostLog::callback, 1, static_cast<VstInt32>(list->size())), controls(list) {
        getAeffect()->user = &log;
        AEffEditor* made = createEditor(this, controls);
        setEditor(made);
        sink = dynamic_cast<EditorParameterSink*>(made);
    }

    void processReplacing(float**, float**, VstInt32) override {}
    void setParameter(VstInt32 index, float value) override {
        if (index < 0 || static_cast<size_t>(index) >= controls->size())
            return;
        (*controls)[static_cast<size_t>(index)]->setValue(value);
        if (sink)
            sink->setParameter(index, value);
    }
    float getParameter(VstInt32 index) override {
        if (index < 0 || static_cast<size_t>(index) >= controls->size())
            return 0.0f;
        return (*controls)[static_cast<size_t>(index)]->getValue();
    }

    VkrEditor& editor() { return *dynamic_cast<VkrEditor*>(getEditor()); }
    // The editor's window (null while closed).
    VSTGUI::CFrame* frame() { return editor().getFrame(); }

    std::shared_ptr<ControlList> controls;

private:
    EditorParameterSink* sink = nullptr;
};

// The built-in model's controls, loaded once, reset to their starting values for each caller.
inline std::shared_ptr<ControlList> builtInControls() {
    static std::shared_ptr<Driver> driver = loadBuiltInModel();
    static std::vector<float> starts = [] {
        std::vector<float> v;
        for (auto& c : *driver->getControls())
            v.push_back(c->getValue());
        return v;
    }();
    auto list = driver->getControls();
    for (size_t i = 0; i < list->size(); ++i)
        (*list)[i]->setValue(starts[i]);
    return list;
}

// A control with only a name and a layout.
inline std::shared_ptr<Control> layoutControl(const std::string& name, int id,
                                              const UIProperties& layout) {
    auto control = std::make_shared<Control>(name, name, id, 0.0f);
    *control->getUIProperties() = layout;
    return control;
}

// Checks, when it goes, that the kit objects alive when it was made are all that are left.
struct KitObjectsCheck {
    ~KitObjectsCheck() { EXPECT_EQ(VSTGUI::CBaseObject::getLiveObjectCount(), before); }
    const int64_t before = VSTGUI::CBaseObject::getLiveObjectCount();
};

// Probe pictures under the layout's names: a 520 x 360 panel, a knob strip of 5 frames of
// 70 x 70, the three-position switch (3 frames of 40 x 20), the toggle (2 frames of 56 x 56)
// and a 100 x 60 donation button (2 looks of 30 rows).
struct LayoutPictures {
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 360;
    static constexpr Colour kPanel = 0x203040;
    inline static const std::vector<Colour> kKnob = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff};
    inline static const std::vector<Colour> kSlide = {0x800000, 0x008000, 0x000080};
    inline static const std::vector<Colour> kToggle = {0x808000, 0x800080};
    inline static const std::vector<Colour> kDonate = {0x008080, 0xc0c0c0};

    LayoutPictures() {
        folder.strip("background.png", kWidth, kHeight, {kPanel});
        folder.strip("Z7R2knob.png", 70, 70, kKnob);
        folder.strip("HorizontalSwitch-3P.png", 40, 20, kSlide);
        folder.strip("ToggleSwitch.png", 56, 56, kToggle);
        folder.strip("donate.png", 100, 30, kDonate);
        VSTGUI::setResourceFolder(folder.path());
    }
    ~LayoutPictures() { VSTGUI::setResourceFolder(""); }
    LayoutPictures(const LayoutPictures&) = delete;
    LayoutPictures& operator=(const LayoutPictures&) = delete;

    ProbeFolder folder;
};

} // namespace vkr::test

#endif
