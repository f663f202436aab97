#ifndef VKR_PLUGIN_EDITOR_CREATEEDITOR_H
#define VKR_PLUGIN_EDITOR_CREATEEDITOR_H

// How the effect meets its editor.
//
// The effect calls createEditor once, as the last step of its construction, and makes the
// result its editor (AudioEffect::setEditor: the effect owns and deletes it, and the record's
// has-editor flag follows whether it is null). A null result is allowed: the effect then has
// no editor.
//
// After every parameter change, from the host or from a view through setParameterAutomated,
// the effect calls setParameter(index, value) on the editor's EditorParameterSink base, when
// the editor has one (found once, with dynamic_cast, when the editor is made). That call may
// come from any thread, also while the window is closed; it must take no lock and allocate
// nothing, and shows the value only while the window is open.

#include <memory>
#include <vector>

class AEffEditor;
class AudioEffectX;

namespace vkr {
class Control;
}

// controls: the model's control list, shared with the effect and its driver; control i is
// VST parameter i, and its index is the tag of its view.
AEffEditor* createEditor(AudioEffectX* effect,
                         std::shared_ptr<std::vector<std::shared_ptr<vkr::Control>>>& controls);

// The base through which the effect forwards parameter changes to its editor.
class EditorParameterSink {
public:
    virtual ~EditorParameterSink() = default;
    virtual void setParameter(int index, float value) = 0;
};

#endif
