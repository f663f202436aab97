// The plug-in without its window: no editor, so the effect clears its has-editor flag.
// The editor's own sources take this file's place.

#include "editor/CreateEditor.h"

AEffEditor* createEditor(AudioEffectX*, std::shared_ptr<std::vector<std::shared_ptr<vkr::Control>>>&) {
    return nullptr;
}
