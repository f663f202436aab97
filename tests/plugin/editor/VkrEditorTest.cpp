// The editor window over the built-in model's layout, offscreen: the views the layout rows
// make, the values they show (read from a rendering whose probe pictures have solid-colour
// frames), clicks through the frame that edit parameters and tell the host, the donation
// button, refused control types, and windows opened and closed many times.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/VKRException.h"
#include "plugin/editor/EditorTestSupport.h"

using namespace VSTGUI;
using namespace vkr::test;

namespace {

// Tries the three view classes with dynamic_cast, so a subclass counts as its base class, and a
// null view or any other class gives "other".
std::string viewType(CControl* view) {
    if (dynamic_cast<CAnimKnob*>(view))
        return "CAnimKnob";
    if (dynamic_cast<CHorizontalSwitch*>(view))
        return "CHorizontalSwitch";
    if (dynamic_cast<CVerticalSwitch*>(view))
        return "CVerticalSwitch";
    return "other";
}

// Example: the first knob, CRect(31, 192, 101, 262), gives (66, 227), the point where the drag
// test presses it.
CPoint centre(const CRect& r) { return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// The built-in layout, control by control.
struct Row {
    // The text viewType returns for the view this row makes.
    const char* type;
    // Left, top, right, bottom in window pixels. The size is that of one picture frame, such as 70
    // x 70 for a knob, not of the whole strip.
    CRect rect;
    // Compared as text through std::string, because two equal literals need not have the same
    // address.
    const char* image;
};
// The order is the parameter order: a row's index is also its view's tag, its place in the frame
// and its parameter number, so index 3 is the horizontal switch throughout the tests.
const std::vector<Row> kLayout = {
    {"CAnimKnob", CRect(31, 192, 101, 262), "Z7R2knob.png"},
    {"CAnimKnob", CRect(133, 192, 203, 262), "Z7R2knob.png"},
    {"CAnimKnob", CRect(235, 192, 305, 262), "Z7R2knob.png"},
    {"CHorizontalSwitch", CRect(395, 47, 435, 67), "HorizontalSwitch-3P.png"},
    {"CAnimKnob", CRect(31, 52, 101, 122), "Z7R2knob.png"},
    {"CAnimKnob", CRect(133, 52, 203, 122), "Z7R2knob.png"},
    {"CVerticalSwitch", CRect(242, 58, 298, 114), "ToggleSwitch.png"},
    {"CVerticalSwitch", CRect(424, 198, 480, 254), "ToggleSwitch.png"},
    {"CVerticalSwitch", CRect(352, 198, 408, 254), "ToggleSwitch.png"},
};
// 100 x 30, one look of the donation picture. The right and bottom edges are outside: x 470 still
// hits the button and x 471 misses it.
const CRect kDonateRect(371, 307, 471, 337);

// Each test builds an effect with make or makeBuiltIn, drives its window with mouse calls, and
// reads back pixels, parameters and the host's log. The window is offscreen, since the tests open
// it with a null parent.
class EditorTest : public ::testing::Test {
protected:
    // Replaces the effect of an earlier call, so a reference returned before is dead afterwards.
    // The launcher only records the address, which keeps a click on the donation button from
    // opening a real page.
    EffectDouble& make(const std::shared_ptr<ControlList>& controls) {
        effect = std::make_unique<EffectDouble>(log, controls);
        effect->editor().setDonationLauncher([this](const std::string& a) { launched.push_back(a); });
        return *effect;
    }
    // The model is loaded once per process and its controls are shared, so tests rely on the reset
    // in builtInControls to start from the same values.
    EffectDouble& makeBuiltIn() { return make(builtInControls()); }

    // The colour the open window shows at p, after the frame's idle pass.
    Colour shown(const CPoint& p) {
        // Each call writes over the same file, so only the latest rendering is kept.
        std::string path = pictures.folder.file("render.png");
        // A parameter change reaches its view in the idle pass. Without this call the rendering
        // could still show the old value.
        effect->editor().idle();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // must return a colour.
        EXPECT_TRUE(effect->frame()->renderToPng(path));
        return PngPixels(path).colourAt(static_cast<int>(p.x), static_cast<int>(p.y));
    }

    void press(const CPoint& p) {
        // The frame's mouse methods take a point they may change, so they get a copy and the
        // caller's point can be const.
        CPoint where = p;
        effect->frame()->onMouseDown(where, kLButton);
    }
    void move(const CPoint& p) {
        CPoint where = p;
        effect->frame()->onMouseMoved(where, kLButton);
    }
    void release(const CPoint& p) {
        CPoint where = p;
        effect->frame()->onMouseUp(where, kLButton);
    }
    void click(const CPoint& p) {
        press(p);
        release(p);
    }
    // Reads through the effect, so the result is what the controls hold, not what the views show.
    std::vector<float> parameters() {
        std::vector<float> v;
        for (VstInt32 i = 0; i < effect->getAeffect()->numParams; ++i)
            v.push_back(effect->getParameter(i));
        return v;
    }

    // The order of these members matters. They are made from top to bottom, so the resource folder
    // is set before an editor exists, and destroyed from bottom to top, so the effect goes while
    // the log and the launched list it refers to are still alive.
    LayoutPictures pictures;
    HostLog log;
    // One entry per click that the donation button accepted, in click order.
    std::vector<std::string> launched;
    KitObjectsCheck kitObjects; // after the effect and its editor are gone
    std::unique_ptr<EffectDouble> effect;
};

using Calls = std::vector<HostLog::Call>;

} // namespace

TEST_F(EditorTest, LayoutRowsBecomeViewsThatShareTheirPictures) {
    EffectDouble& fx = makeBuiltIn();
    VkrEditor& editor = fx.editor();
    ERect* r = nullptr;
    ASSERT_TRUE(editor.getRect(&r));
    EXPECT_EQ((std::vector<int>{r->top, r->left, r->bottom, r->right}),
              (std::vector<int>{0, 0, LayoutPictures::kHeight, LayoutPictures::kWidth}));
    EXPECT_FALSE(editor.isOpen());
    ASSERT_EQ(editor.getControlViews().size(), 9u);

    // One open: the frame, 9 views and the donation button, and five pictures (background,
    // knob strip, switch strip, toggle strip, donation button), however many views share one.
    const int64_t closed = CBaseObject::getLiveObjectCount();
    ASSERT_TRUE(editor.openWindow(nullptr));
    EXPECT_EQ(CBaseObject::getLiveObjectCount() - closed, 1 + 10 + 5);
    EXPECT_TRUE(editor.isOpen());
    EXPECT_EQ(AEffGUIEditor::getKnobMode(), AEffGUIEditor::kLinearMode);
    CFrame* frame = fx.frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getViewSize(), CRect(0, 0, LayoutPictures::kWidth, LayoutPictures::kHeight));
    EXPECT_EQ(frame->getBackground()->getResourceName(), "background.png");
    ASSERT_EQ(frame->getNbViews(), 10);

    const std::vector<CControl*>& views = editor.getControlViews();
    for (size_t i = 0; i < kLayout.size(); ++i) {
        SCOPED_TRACE(i);
        CControl* view = views[i];
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(frame->getView(static_cast<int32_t>(i)), view); // in control order
        EXPECT_EQ(viewType(view), kLayout[i].type);
        EXPECT_EQ(view->getViewSize(), kLayout[i].rect);
        EXPECT_EQ(view->getTag(), static_cast<int32_t>(i));
        EXPECT_EQ(view->getListener(), static_cast<CControlListener*>(&editor));
        EXPECT_EQ(view->getBackground()->getResourceName(), kLayout[i].image);
        for (size_t j = 0; j < i; ++j)
            EXPECT_EQ(view->getBackground() == views[j]->getBackground(),
                      std::string(kLayout[i].image) == kLayout[j].image);
    }
    EXPECT_EQ(dynamic_cast<CHorizontalSwitch*>(views[3])->getNumPositions(), 3);
    EXPECT_EQ(dynamic_cast<CVerticalSwitch*>(views[6])->getNumPositions(), 2);
    EXPECT_EQ(dynamic_cast<CAnimKnob*>(views[0])->getNumSubPixmaps(), 5);

    auto* donate = dynamic_cast<DonateButton*>(frame->getView(9));
    ASSERT_NE(donate, nullptr);
    EXPECT_EQ(donate->getViewSize(), kDonateRect);
    EXPECT_EQ(donate->getMouseableArea(), kDonateRect);
    EXPECT_EQ(donate->getTag(), -1);
    EXPECT_EQ(donate->getListener(), static_cast<CControlListener*>(donate));

    editor.close();
    EXPECT_FALSE(editor.isOpen());
    EXPECT_EQ(fx.frame(), nullptr);
    EXPECT_EQ(CBaseObject::getLiveObjectCount(), closed);
    EXPECT_EQ(editor.getControlViews(), std::vector<CControl*>(9, nullptr));
}

TEST_F(EditorTest, ViewsShowTheEffectsValuesSetBeforeAndWhileOpen) {
    EffectDouble& fx = makeBuiltIn();
    // Set while closed: the five knobs on their five frames, the switch in the middle, the
    // toggles down, up, down.
    const std::vector<float> values = {0.0f, 0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.0f, 0.0f, 1.0f};
    for (size_t i = 0; i < values.size(); ++i)
        fx.setParameter(static_cast<VstInt32>(i), values[i]);
    ASSERT_TRUE(fx.editor().openWindow(nullptr));
    const std::vector<Colour> expected = {
        LayoutPictures::kKnob[0], LayoutPictures::kKnob[1],   LayoutPictures::kKnob[2],
        LayoutPictures::kSlide[1], LayoutPictures::kKnob[3],  LayoutPictures::kKnob[4],
        LayoutPictures::kToggle[1], LayoutPictures::kToggle[0], LayoutPictures::kToggle[1]};
    for (size_t i = 0; i < kLayout.size(); ++i) {
        EXPECT_EQ(fx.editor().getControlViews()[i]->getValue(), values[i]) << i;
        EXPECT_EQ(shown(centre(kLayout[i].rect)), expected[i]) << i;
    }
    EXPECT_EQ(shown(centre(kDonateRect)), LayoutPictures::kDonate[0]);
    EXPECT_EQ(shown(CPoint(5, 5)), LayoutPictures::kPanel);
    EXPECT_EQ(shown(CPoint(LayoutPictures::kWidth - 1, LayoutPictures::kHeight - 1)), LayoutPictures::kPanel);

    // Set by the host while open: shown after the frame's next pass.
    fx.setParameter(0, 1.0f);
    fx.setParameter(3, 1.0f);
    EXPECT_EQ(shown(centre(kLayout[0].rect)), LayoutPictures::kKnob[4]);
    EXPECT_EQ(shown(centre(kLayout[3].rect)), LayoutPictures::kSlide[2]);

    // Set while closed again: the next window shows it.
    fx.editor().close();
    fx.setParameter(0, 0.25f);
    ASSERT_TRUE(fx.editor().openWindow(nullptr));
    EXPECT_EQ(shown(centre(kLayout[0].rect)), LayoutPictures::kKnob[1]);
    EXPECT_EQ(shown(centre(kLayout[3].rect)), LayoutPictures::kSlide[2]);

    // Indices out of range change nothing.
    const std::vector<float> before = parameters();
    fx.editor().setParameter(-1, 0.5f);
    fx.editor().setParameter(9, 0.5f);
    fx.editor().idle();
    EXPECT_EQ(parameters(), before);
}

TEST_F(EditorTest, ClicksThroughTheFrameReachTheEffectAndTheHostAtTheHostsIdle) {
    EffectDouble& fx = makeBuiltIn();
    ASSERT_TRUE(fx.editor().openWindow(nullptr));

    // The oversampling switch: its three thirds are its three positions. The view shows a
    // click at once; the effect and the host hear of it at the host's next idle.
    struct Pick {
        double x;
        float value;
    };
    for (Pick p : {Pick{415, 0.5f}, Pick{430, 1.0f}, Pick{398, 0.0f}}) {
        SCOPED_TRACE(p.x);
        const float before = fx.getParameter(3);
        click(CPoint(p.x, 57));
        EXPECT_EQ(fx.editor().getControlViews()[3]->getValue(), p.value);
        EXPECT_EQ(fx.getParameter(3), before);
        EXPECT_TRUE(log.take().empty());
        fx.editor().idle();
        EXPECT_EQ(fx.getParameter(3), p.value);
        EXPECT_EQ(log.take(), (Calls{beginEdit(3), automate(3, p.value), endEdit(3)}));
    }
    EXPECT_EQ(shown(centre(kLayout[3].rect)), LayoutPictures::kSlide[0]);

    // The CPU toggle starts down (1): a click flips it, also on the half the lever points to.
    for (CPoint at : {CPoint(380, 245), CPoint(380, 205), CPoint(380, 245)}) {
        const float flipped = 1.0f - fx.getParameter(8);
        click(at);
        fx.editor().idle();
        EXPECT_EQ(fx.getParameter(8), flipped);
        EXPECT_EQ(log.take(), (Calls{beginEdit(8), automate(8, flipped), endEdit(8)}));
        EXPECT_EQ(shown(centre(kLayout[8].rect)), LayoutPictures::kToggle[flipped == 0.0f ? 0 : 1]);
    }

    // The input knob follows a drag upwards. The moves between two idles reach the host as
    // their last value, in order with the gesture around them. A value the host sets while
    // the user's newer one still waits does not move the view back.
    press(CPoint(66, 227));
    move(CPoint(66, 217));
    move(CPoint(66, 207));
    fx.editor().idle();
    EXPECT_FLOAT_EQ(fx.getParameter(0), 0.6f);
    move(CPoint(66, 187));
    fx.setParameter(0, 0.2f);
    fx.frame()->idle();
    EXPECT_FLOAT_EQ(fx.editor().getControlViews()[0]->getValue(), 0.7f);
    release(CPoint(66, 187));
    fx.editor().idle();
    Calls calls = log.take();
    EXPECT_FLOAT_EQ(fx.getParameter(0), 0.7f);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], beginEdit(0));
    EXPECT_EQ(calls[1].opcode, audioMasterAutomate);
    EXPECT_FLOAT_EQ(calls[1].value, 0.6f);
    EXPECT_EQ(calls[2], automate(0, fx.getParameter(0)));
    EXPECT_EQ(calls[3], endEdit(0));
    EXPECT_EQ(shown(centre(kLayout[0].rect)), LayoutPictures::kKnob[3]); // 0.7 of 4 frames

    // A host that never calls idle hears of the edits when it closes the window; a gesture
    // still under way then ends.
    click(CPoint(415, 57));
    press(CPoint(66, 227));
    move(CPoint(66, 247));
    EXPECT_TRUE(log.take().empty());
    fx.editor().close();
    EXPECT_EQ(fx.getParameter(3), 0.5f);
    EXPECT_FLOAT_EQ(fx.getParameter(0), 0.6f);
    calls = log.take();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ((Calls{calls[0], calls[1], calls[2], calls[3], calls[5]}),
              (Calls{beginEdit(3), automate(3, 0.5f), endEdit(3), beginEdit(0), endEdit(0)}));
    EXPECT_EQ(calls[4], automate(0, fx.getParameter(0)));
}

TEST_F(EditorTest, DonationButtonOpensThePageAtEveryClickAndTouchesNoParameter) {
    EffectDouble& fx = makeBuiltIn();
    ASSERT_TRUE(fx.editor().openWindow(nullptr));
    const std::vector<float> before = parameters();

    click(CPoint(380, 320));
    EXPECT_EQ(launched, std::vector<std::string>{DonateButton::kAddress});
    EXPECT_EQ(shown(centre(kDonateRect)), LayoutPictures::kDonate[1]);
    click(CPoint(470, 336)); // the last pixel inside
    EXPECT_EQ(launched.size(), 2u);
    EXPECT_EQ(shown(centre(kDonateRect)), LayoutPictures::kDonate[0]);
    click(CPoint(471, 320)); // just outside
    EXPECT_EQ(launched.size(), 2u);

    EXPECT_EQ(std::string(DonateButton::kAddress).rfind("https://", 0), 0u);
    fx.editor().idle();
    EXPECT_EQ(parameters(), before);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(EditorTest, RefusedControlTypesLeaveTheEditorClosedWithNothingBuilt) {
    const vkr::UIProperties knob{"CAnimKnob", "Z7R2knob.png", 0, 0, 70, 70, 0, 0.0};
    struct Case {
        std::string type;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"CKnob", "Invalid ControlType CKnob"},
        {"canimknob", "Invalid ControlType canimknob"},
        {"CVERTICALSWITCH", "Invalid ControlType CVERTICALSWITCH"},
        {"CAnimKnob ", "Invalid ControlType CAnimKnob "},
        {"", "Invalid ControlType "}, // a control whose model gives no layout
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        vkr::UIProperties bad = knob;
        bad.controlType = c.type;
        bad.image = "ToggleSwitch.png";
        auto list = std::make_shared<ControlList>(ControlList{
            layoutControl("A", 0, knob), layoutControl("B", 1, bad), layoutControl("C", 2, knob)});
        EffectDouble& fx = make(list);
        const int64_t closed = CBaseObject::getLiveObjectCount();

        std::string message;
        try {
            fx.editor().openWindow(nullptr);
        } catch (const vkr::VKRException& e) {
            message = e.getMessage();
        }
        EXPECT_EQ(message, c.message);
        EXPECT_FALSE(fx.editor().isOpen());
        EXPECT_EQ(CBaseObject::getLiveObjectCount(), closed);

        EXPECT_EQ(fx.frame(), nullptr);
        EXPECT_EQ(fx.editor().getControlViews(), std::vector<CControl*>(3, nullptr));
        fx.setParameter(0, 0.5f);
        fx.editor().idle();
        fx.editor().close();
        effect.reset();
        EXPECT_EQ(CBaseObject::getLiveObjectCount(), kitObjects.before);
    }
}

TEST_F(EditorTest, ControlsSharingANameShareTheLaterView) {
    const vkr::UIProperties a{"CAnimKnob", "Z7R2knob.png", 10, 10, 70, 70, 0, 0.0};
    const vkr::UIProperties b{"CVerticalSwitch", "ToggleSwitch.png", 100, 10, 56, 56, 0, 0.0};
    auto list = std::make_shared<ControlList>(
        ControlList{layoutControl("Twin", 0, a), layoutControl("Twin", 1, b)});
    EffectDouble& fx = make(list);
    const int64_t closed = CBaseObject::getLiveObjectCount();
    ASSERT_TRUE(fx.editor().openWindow(nullptr));
    // The frame, one control view and the button, three pictures: the earlier view is gone.
    EXPECT_EQ(CBaseObject::getLiveObjectCount() - closed, 1 + 2 + 3);
    ASSERT_EQ(fx.frame()->getNbViews(), 2);
    CControl* twin = fx.editor().getControlViews()[1];
    EXPECT_EQ(fx.editor().getControlViews()[0], twin);
    EXPECT_EQ(viewType(twin), "CVerticalSwitch");
    EXPECT_EQ(twin->getTag(), 1);

    // It shows either parameter; moving it changes parameter 1, its own.
    fx.setParameter(0, 1.0f);
    fx.editor().idle();
    EXPECT_EQ(twin->getValue(), 1.0f);
    click(CPoint(120, 20));
    fx.editor().idle();
    EXPECT_EQ(log.take(), (Calls{beginEdit(1), automate(1, 0.0f), endEdit(1)}));
    EXPECT_EQ(fx.getParameter(0), 1.0f);
}

TEST_F(EditorTest, WindowWithoutControlsOrWithoutBackground) {
    // No controls: the background and the donation button.
    EffectDouble& empty = make(std::make_shared<ControlList>());
    ASSERT_TRUE(empty.editor().openWindow(nullptr));
    EXPECT_EQ(empty.frame()->getNbViews(), 1);
    EXPECT_NE(dynamic_cast<DonateButton*>(empty.frame()->getView(0)), nullptr);
    EXPECT_EQ(shown(CPoint(10, 10)), LayoutPictures::kPanel);
    effect.reset();

    // No background picture: a window of 0 x 0, every view built all the same.
    std::remove(pictures.folder.file("background.png").c_str());
    EffectDouble& fx = makeBuiltIn();
    ERect* r = nullptr;
    fx.editor().getRect(&r);
    EXPECT_EQ((std::vector<int>{r->top, r->left, r->bottom, r->right}), (std::vector<int>{0, 0, 0, 0}));
    ASSERT_TRUE(fx.editor().openWindow(nullptr));
    EXPECT_EQ(fx.frame()->getViewSize(), CRect(0, 0, 0, 0));
    EXPECT_EQ(fx.frame()->getNbViews(), 10);
    EXPECT_EQ(r->right, 0);
}

TEST_F(EditorTest, OpensAndClosesManyTimesAndClosesWhatIsLeftOpen) {
    EffectDouble& fx = makeBuiltIn();
    const int64_t closed = CBaseObject::getLiveObjectCount();
    fx.editor().close(); // nothing open: nothing happens
    EXPECT_FALSE(fx.editor().isOpen());
    for (int i = 0; i < 100; ++i) {
        fx.setParameter(i % 9, (i % 5) / 4.0f);
        ASSERT_TRUE(fx.editor().openWindow(nullptr));
        ASSERT_EQ(fx.frame()->getNbViews(), 10);
        EXPECT_EQ(fx.editor().getControlViews()[static_cast<size_t>(i % 9)]->getValue(), (i % 5) / 4.0f);
        if (i % 10 == 0) {
            // A second open closes the first window.
            ASSERT_TRUE(fx.editor().openWindow(nullptr));
            EXPECT_EQ(CBaseObject::getLiveObjectCount() - closed, 16);
        }
        fx.editor().idle();
        fx.editor().close();
        ASSERT_EQ(CBaseObject::getLiveObjectCount(), closed);
        ASSERT_EQ(fx.editor().getControlViews().size(), 9u);
    }
    // Deleting the effect deletes its editor, which closes the window left open.
    ASSERT_TRUE(fx.editor().openWindow(nullptr));
    effect.reset();
    EXPECT_EQ(CBaseObject::getLiveObjectCount(), kitObjects.before);
}

TEST_F(EditorTest, PictureNamesOtherThanPlainNamesInTheResourcesLoadNothing) {
    const std::string folder = pictures.folder.path();
    const std::string name = folder.substr(folder.find_last_of('/') + 1);
    const std::vector<std::string> images = {folder + "/Z7R2knob.png", "../" + name + "/Z7R2knob.png",
                                             "sub/../Z7R2knob.png", "missing.png"};
    auto list = std::make_shared<ControlList>();
    for (size_t i = 0; i < images.size(); ++i)
        list->push_back(layoutControl("K" + std::to_string(i), static_cast<int>(i),
                                      {"CAnimKnob", images[i], 10 + 80 * static_cast<int>(i), 10, 70, 70, 0, 0.0}));
    EffectDouble& fx = make(list);
    ASSERT_TRUE(fx.editor().openWindow(nullptr));
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(images[i]);
        CBitmap* picture = fx.editor().getControlViews()[i]->getBackground();
        EXPECT_EQ(picture->getWidth(), 0);
        EXPECT_EQ(picture->getHeight(), 0);
        EXPECT_EQ(shown(centre(fx.editor().getControlViews()[i]->getViewSize())), LayoutPictures::kPanel);
    }
}
