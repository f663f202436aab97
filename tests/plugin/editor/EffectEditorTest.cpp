// The plug-in's effect with its editor, reached as a host reaches them (the record's
// dispatcher, setParameter and getParameter): the editor is the effect's, follows every
// parameter change and edits the parameters, and goes with the effect.

#include <gtest/gtest.h>

#include <memory>

#include "VkrVST2Effect.h"
#include "plugin/editor/EditorTestSupport.h"

using namespace VSTGUI;
using namespace vkr::test;

TEST(EffectEditor, EditorFollowsAndEditsTheEffectsParameters) {
    LayoutPictures pictures;
    KitObjectsCheck kitObjects;
    HostLog log;
    std::unique_ptr<VkrVST2Effect> effect(VkrVST2Effect::create(HostLog::callback, builtInModel()));
    AEffect* e = effect->getAeffect();
    e->user = &log;
    auto dispatch = [e](VstInt32 opcode, void* ptr = nullptr) {
        return e->dispatcher(e, opcode, 0, 0, ptr, 0.0f);
    };
    auto* editor = dynamic_cast<VkrEditor*>(effect->getEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(e->flags & effFlagsHasEditor);

    ERect* r = nullptr;
    ASSERT_EQ(dispatch(effEditGetRect, &r), 1);
    EXPECT_EQ(r->right, LayoutPictures::kWidth);
    EXPECT_EQ(r->bottom, LayoutPictures::kHeight);
    e->setParameter(e, 5, 0.75f); // while closed
    EXPECT_EQ(dispatch(effEditOpen), 0); // no parent: no window
    EXPECT_FALSE(editor->isOpen());
    ASSERT_TRUE(editor->openWindow(nullptr)); // offscreen
    const std::vector<CControl*>& views = editor->getControlViews();
    EXPECT_EQ(views[5]->getValue(), 0.75f);

    // The host's changes reach the views at the next idle, within the views' range.
    e->setParameter(e, 3, 2.0f);
    e->setParameter(e, 7, 1.0f);
    EXPECT_EQ(views[3]->getValue(), 0.0f);
    dispatch(effEditIdle);
    EXPECT_EQ(views[3]->getValue(), 1.0f);
    EXPECT_EQ(views[7]->getValue(), 1.0f);
    EXPECT_TRUE(effect->isMonoOutput());

    // A drag on the Bass knob sets the effect's parameter and tells the host, at the host's
    // idle.
    CFrame* frame = editor->getFrame();
    CPoint from(66, 87), to(66, 47);
    frame->onMouseDown(from, kLButton);
    frame->onMouseMoved(to, kLButton);
    frame->onMouseUp(to, kLButton);
    dispatch(effEditIdle);
    EXPECT_FLOAT_EQ(e->getParameter(e, 4), 0.7f);
    using Calls = std::vector<HostLog::Call>;
    EXPECT_EQ(log.take(), (Calls{beginEdit(4), automate(4, e->getParameter(e, 4)), endEdit(4)}));

    EXPECT_EQ(dispatch(effEditClose), 1);
    EXPECT_FALSE(editor->isOpen());
    e->setParameter(e, 3, 0.5f); // closed: nothing to show
    dispatch(effEditIdle);

    // Deleted with its window open, the effect takes the window with it.
    ASSERT_TRUE(editor->openWindow(nullptr));
    EXPECT_EQ(views[3]->getValue(), 0.5f);
    effect.reset();
}
