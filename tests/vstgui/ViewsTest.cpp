/*
 * Drives the kit's frame and controls offscreen and checks them from outside: mouse input goes in
 * through the frame's handlers, and the outcome is read back as control values, recorded calls and
 * pixels of a rendered PNG. One recorder serves as both listener and editor, so its event list
 * shows how begin, change and end interleave. The probe strips have solid, distinct frames, so a
 * single pixel tells which frame was drawn. The fixture counts live kit objects before a test and
 * again after it, so a reference held too long or dropped too early by a view, frame or picture
 * shows up there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ProbePictures.h"
#include "vstgui/KitRecorder.h"
#include "vstgui/VSTGUI.h"

using namespace VSTGUI;
using vkr::test::Colour;
using vkr::test::KitRecorder;
using vkr::test::PngPixels;
using vkr::test::ProbeFolder;

namespace {

// Colours are written as red, green, blue without alpha. The background differs from all the frame
// colours, so a view that draws nothing can be told from one that draws its first frame.
const Colour kBackground = 0x202020;
const std::vector<Colour> kFrames = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff};
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// An offscreen 100 x 100 frame over probe pictures whose frames are solid colours.
class KitTest : public ::testing::Test {
protected:
    // The live count has to be taken before the first kit object is made, or TearDown would
    // compare against a number that already includes the fixture's own objects.
    void SetUp() override {
        liveBefore = CBaseObject::getLiveObjectCount();
        probes.strip("panel.png", 100, 100, {kBackground});
        probes.strip("knob.png", 20, 20, kFrames);           // 5 frames of 20 x 20
        probes.strip("slide.png", 30, 10, {kFrames[0], kFrames[1], kFrames[2]});
        probes.strip("toggle.png", 20, 20, {kFrames[3], kFrames[4]});
        probes.strip("onoff.png", 20, 10, {kFrames[1], kFrames[2]});
        probes.strip("single.png", 20, 20, {kFrames[0]});
        probes.strip("short.png", 20, 10, {kFrames[0]});
        setResourceFolder(probes.path());
        frame = new CFrame(CRect(0, 0, 100, 100), nullptr, &recorder);
        CBitmap* panel = new CBitmap("panel.png");
        frame->setBackground(panel);
        // The frame holds its own reference to its background, so the one from new is given back
        // here; otherwise the picture would outlive the frame and upset the count in TearDown.
        panel->forget();
    }
    // Everything the fixture owns is released before the count is compared. A test that destroys
    // the frame itself must put another one in its place, because the frame is released here
    // without a check.
    void TearDown() override {
        frame->forget();
        for (CBitmap* b : bitmaps)
            b->forget();
        setResourceFolder("");
        EXPECT_EQ(CBaseObject::getLiveObjectCount(), liveBefore);
    }

    // The reference from new belongs to the list and is given back in TearDown, so a test may hand
    // the same picture to several views, which take references of their own, and must not forget
    // it itself.
    CBitmap* picture(const char* name) {
        bitmaps.push_back(new CBitmap(name));
        return bitmaps.back();
    }
    // The frame takes over the view's first reference. The returned pointer is therefore good only
    // while the view stays in the frame, unless the test calls remember() on it.
    template <typename View>
    View* add(View* view) {
        EXPECT_TRUE(frame->addView(view));
        return view;
    }
    // Renders the whole frame anew at each call, so it shows the current values. Rendering also
    // runs the editor's idle hook, which matters to tests that count idle calls.
    Colour pixel(int x, int y) {
        std::string out = probes.file("render.png");
        EXPECT_TRUE(frame->renderToPng(out));
        return PngPixels(out).colourAt(x, y);
    }
    void press(CCoord x, CCoord y, CButtonState buttons = kLButton) {
        CPoint p(x, y);
        frame->onMouseDown(p, buttons);
    }
    // The left button is reported as held, as in a drag; without an earlier press that a view
    // took, the move should have no effect.
    void move(CCoord x, CCoord y) {
        CPoint p(x, y);
        frame->onMouseMoved(p, kLButton);
    }
    void release(CCoord x, CCoord y) {
        CPoint p(x, y);
        frame->onMouseUp(p, kLButton);
    }
    void click(CCoord x, CCoord y) {
        press(x, y);
        release(x, y);
    }

    int64_t liveBefore = 0;
    ProbeFolder probes;
    // Must outlive the frame: releasing a frame in the middle of a drag still reports the end of
    // the edit to its editor.
    KitRecorder recorder;
    CFrame* frame = nullptr;
    std::vector<CBitmap*> bitmaps;
};

struct Shown {
    float value;
    int frame; // index into the probe strip's colours
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(KitTest, EachViewShowsTheFrameOfItsValue) {
    auto* knob = add(new CAnimKnob(CRect(10, 10, 30, 30), &recorder, 0, picture("knob.png")));
    auto* slide = add(new CHorizontalSwitch(CRect(40, 10, 70, 20), &recorder, 1, 3, 10.0,
                                            picture("slide.png")));
    auto* toggle = add(new CVerticalSwitch(CRect(10, 50, 30, 70), &recorder, 2, picture("toggle.png")));
    auto* onoff = add(new COnOffButton(CRect(50, 50, 70, 60), &recorder, 3, picture("onoff.png")));
    EXPECT_EQ(knob->getNumSubPixmaps(), 5);
    EXPECT_EQ(slide->getNumPositions(), 3);
    EXPECT_EQ(toggle->getNumPositions(), 2);

    struct Case {
        const char* view;
        CControl* control;
        int x, y;
        std::vector<Colour> colours;
        std::vector<Shown> shown;
    };
    // The frame shown is the nearest one to value * (frames - 1). For the knob's 5 frames 0.12 * 4
    // = 0.48 gives frame 0 and 0.13 * 4 = 0.52 gives frame 1; for the 3-position switch 0.24 * 2 =
    // 0.48 and 0.26 * 2 = 0.52 lie on either side of the same kind of border. Values outside the
    // range, infinities included, show the first or last frame.
    const std::vector<Case> cases = {
        {"knob", knob, 20, 20, kFrames,
         {{0, 0}, {0.12f, 0}, {0.13f, 1}, {0.5f, 2}, {0.87f, 3}, {0.88f, 4}, {1, 4}, {-3, 0},
          {7, 4}, {kInf, 4}, {-kInf, 0}}},
        {"horizontal switch", slide, 55, 15, {kFrames[0], kFrames[1], kFrames[2]},
         {{0, 0}, {0.24f, 0}, {0.26f, 1}, {0.5f, 1}, {0.76f, 2}, {1, 2}}},
        {"vertical switch", toggle, 20, 60, {kFrames[3], kFrames[4]},
         {{0, 0}, {0.49f, 0}, {0.51f, 1}, {1, 1}}},
        {"on/off button", onoff, 60, 55, {kFrames[1], kFrames[2]},
         {{0, 0}, {0.4f, 0}, {0.6f, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        for (const Shown& s : c.shown) {
            SCOPED_TRACE(std::string(c.view) + " at " + std::to_string(s.value));
            c.control->setValue(s.value);
            EXPECT_EQ(pixel(c.x, c.y), c.colours[static_cast<size_t>(s.frame)]);
        }
    }
    // NaN leaves the value as it was; values are kept within 0 ... 1.
    knob->setValue(0.5f);
    knob->setValue(kNaN);
    EXPECT_EQ(knob->getValue(), 0.5f);
    knob->setValue(7);
    EXPECT_EQ(knob->getValue(), 1.0f);
    // A strip taller than its view is clipped to it, the panel shows around the views.
    EXPECT_EQ(pixel(20, 31), kBackground);
    EXPECT_EQ(pixel(55, 21), kBackground);
    EXPECT_EQ(pixel(90, 90), kBackground);
    EXPECT_TRUE(recorder.takeChanges().empty()); // setValue never notifies
}

TEST_F(KitTest, FrameDrawsOnlyWhenDirtyAndIdleRunsTheEditorHook) {
    auto* knob = add(new CAnimKnob(CRect(10, 10, 30, 30), &recorder, 0, picture("knob.png")));
    // A newly filled frame has something to draw; asking also clears the mark, so the second
    // question gets no.
    EXPECT_TRUE(frame->takeDirty());
    EXPECT_FALSE(frame->takeDirty());
    // Setting the value a control already has must not cause a redraw.
    knob->setValue(knob->getValue());
    EXPECT_FALSE(frame->takeDirty());
    knob->setValue(0.7f);
    EXPECT_TRUE(frame->takeDirty());
    int before = recorder.getIdleCalls();
    frame->idle();
    pixel(0, 0);
    // One call comes from idle() itself, the other from the rendering inside pixel().
    EXPECT_EQ(recorder.getIdleCalls(), before + 2);
    EXPECT_FALSE(frame->isWindowOpen());
    EXPECT_EQ(frame->getWindowId(), 0u);
}

TEST_F(KitTest, SwitchesPickThePositionUnderThePointer) {
    auto* slide = add(new CHorizontalSwitch(CRect(40, 10, 70, 20), &recorder, 3, 3, 10.0,
                                            picture("slide.png")));
    auto* toggle = add(new CVerticalSwitch(CRect(10, 50, 30, 70), &recorder, 6, picture("toggle.png")));
    auto* pair = add(new CHorizontalSwitch(CRect(40, 50, 70, 60), &recorder, 4, 2, 10.0,
                                           picture("slide.png")));

    // Switches of two positions flip at every click, wherever it lands.
    struct Click {
        CControl* control;
        CCoord x, y;
        float value;
    };
    // The clicks run in order and build on each other. The slide covers x 40 to 70, so a position
    // is 10 wide and its value is position / 2: x = 55 is position 1, value 0.5, and x = 69.5 is
    // position 2, value 1. The two-position switches ignore the place: the pair goes to 1 at x =
    // 41, over its left half.
    const Click clicks[] = {{slide, 45, 15, 0.0f},   {slide, 55, 15, 0.5f},  {slide, 69.5, 12, 1.0f},
                            {slide, 40, 19, 0.0f},   {toggle, 20, 69, 1.0f}, {toggle, 20, 69, 0.0f},
                            {toggle, 20, 50, 1.0f},  {toggle, 12, 60.5, 0.0f}, {pair, 41, 55, 1.0f},
                            {pair, 69, 55, 0.0f},    {pair, 41, 55, 1.0f}};
    for (const Click& c : clicks) {
        SCOPED_TRACE("click at " + std::to_string(c.x) + ", " + std::to_string(c.y));
        float before = c.control->getValue();
        click(c.x, c.y);
        EXPECT_EQ(c.control->getValue(), c.value);
        std::string tag = std::to_string(c.control->getTag());
        Strings expected = {"begin " + tag, "change " + tag, "end " + tag};
        // Choosing the position already shown still opens and closes a gesture but reports no
        // change, as the first click does: the slide starts at 0 and x = 45 is position 0.
        if (before == c.value)
            expected = {"begin " + tag, "end " + tag};
        EXPECT_EQ(recorder.takeEvents(), expected);
    }
    // A drag follows the pointer, beyond the switch's ends too.
    press(41, 15);
    move(56, 15);
    move(300, -40);
    release(300, -40);
    EXPECT_EQ(slide->getValue(), 1.0f);
    // The press at 41 finds the slide already at 0 and changes nothing; the moves to 56 and 300
    // give 0.5 and 1, hence two changes.
    EXPECT_EQ(recorder.takeEvents(), (Strings{"begin 3", "change 3", "change 3", "end 3"}));
    auto changes = recorder.takeChanges();
    // Taking the events does not empty the list of changes, which still holds those of the clicks
    // above, so only its end is looked at. The size is asserted first because the next line counts
    // back from the end.
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[changes.size() - 2].value, 0.5f);
    // A flip's drag changes nothing more.
    press(20, 55);
    move(20, 69);
    move(20, 40);
    release(20, 69);
    // The four clicks above left the toggle at 0, so the press alone took it to 1.
    EXPECT_EQ(toggle->getValue(), 1.0f);
    EXPECT_EQ(recorder.takeEvents(), (Strings{"begin 6", "change 6", "end 6"}));
}

// The button decides at the release: a press that ends elsewhere leaves no events at all, not even
// an empty begin and end pair.
TEST_F(KitTest, ToggleFlipsWhenTheClickEndsInside) {
    auto* onoff = add(new COnOffButton(CRect(50, 50, 70, 60), &recorder, 7, picture("onoff.png")));
    click(60, 55);
    EXPECT_EQ(onoff->getValue(), 1.0f);
    EXPECT_EQ(recorder.takeEvents(), (Strings{"begin 7", "change 7", "end 7"}));
    EXPECT_EQ(pixel(60, 55), kFrames[2]);

    press(60, 55); // released outside: nothing
    move(90, 90);
    release(90, 90);
    press(90, 90); // pressed outside: nothing
    release(60, 55);
    EXPECT_EQ(onoff->getValue(), 1.0f);
    EXPECT_TRUE(recorder.takeEvents().empty());

    click(51, 59);
    EXPECT_EQ(onoff->getValue(), 0.0f);
    EXPECT_EQ(pixel(60, 55), kFrames[1]);
    recorder.takeEvents();

    // A button without a parameter (negative tag) tells its listener, never the editor.
    onoff->setTag(-1);
    click(60, 55);
    EXPECT_EQ(recorder.takeEvents(), (Strings{"change -1"}));
}

TEST_F(KitTest, KnobFollowsVerticalDrags) {
    auto* knob = add(new CAnimKnob(CRect(10, 10, 30, 30), &recorder, 2, picture("knob.png")));
    knob->setValue(0.5f);
    press(20, 20);
    // Dragging by kDragRange covers the whole range from 0 to 1, so a quarter of it upwards adds
    // 0.25 to the 0.5 held at the press. Frame 0.75 * 4 = 3 is then shown.
    move(35, 20 - 0.25 * CAnimKnob::kDragRange); // sideways moves do nothing
    EXPECT_FLOAT_EQ(knob->getValue(), 0.75f);
    EXPECT_EQ(pixel(20, 20), kFrames[3]);
    move(20, 20 + 5 * CAnimKnob::kDragRange); // far below: the minimum
    EXPECT_EQ(knob->getValue(), 0.0f);
    // The value is reckoned from the press, not from the last move: 0.5 - 0.1 = 0.4, although the
    // knob stood at its minimum just before. The release counts as a last move, which gives the
    // third change.
    release(20, 20 + 0.1 * CAnimKnob::kDragRange);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.4f);
    EXPECT_EQ(recorder.takeEvents(),
              (Strings{"begin 2", "change 2", "change 2", "change 2", "end 2"}));

    // Other buttons and clicks beside every view are not taken.
    CPoint p(20, 20);
    EXPECT_EQ(frame->onMouseDown(p, kRButton), kMouseEventNotHandled);
    CPoint outside(95, 5);
    EXPECT_EQ(frame->onMouseDown(outside, kLButton), kMouseEventNotHandled);
    // Neither press was taken, so this move and release belong to no gesture.
    move(20, 0);
    release(20, 0);
    EXPECT_TRUE(recorder.takeEvents().empty());
    EXPECT_FLOAT_EQ(knob->getValue(), 0.4f);
}

TEST_F(KitTest, DegeneratePicturesAndSizesDrawNothingAndKeepStill) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Clicks at the middle and near the bottom right: a switch that still has positions (only its
    // picture is unusable) and the button react, nothing else does.
    struct Case {
        const char* what;
        std::function<CControl*()> make;
        // Changes reported for both clicks together.
        size_t changes;
    };
    const CRect r(10, 10, 30, 30);
    CBitmap* knobStrip = picture("knob.png");
    // No picture of this name was made in SetUp, which yields a bitmap object with nothing in it,
    // as opposed to the null pointer of other cases.
    CBitmap* empty = picture("missing.png");
    // Where 2 changes are expected, the control stands at 1 after the loop over values. A
    // horizontal switch is told its count, so it keeps 3 positions without a usable picture: x =
    // 20 picks the middle one, 0.5, and x = 29 the last, 1. A vertical switch gets its count from
    // the picture's height, so an empty picture leaves it nothing to pick. The button flips to 0
    // and back.
    const std::vector<Case> cases = {
        {"knob of height 0", [&] { return new CAnimKnob(CRect(10, 10, 30, 10), &recorder, 0, knobStrip); }, 0},
        {"knob with the empty picture", [&] { return new CAnimKnob(r, &recorder, 0, empty); }, 0},
        {"knob without picture", [&] { return new CAnimKnob(r, &recorder, 0, nullptr); }, 0},
        {"knob picture shorter than the view", [&] { return new CAnimKnob(r, &recorder, 0, picture("short.png")); }, 0},
        {"horizontal switch of 1 image", [&] { return new CHorizontalSwitch(r, &recorder, 0, 1, 20, knobStrip); }, 0},
        {"horizontal switch of 0 images", [&] { return new CHorizontalSwitch(r, &recorder, 0, 0, 20, knobStrip); }, 0},
        {"horizontal switch of -3 images", [&] { return new CHorizontalSwitch(r, &recorder, 0, -3, 20, knobStrip); }, 0},
        {"horizontal switch, image height 0", [&] { return new CHorizontalSwitch(r, &recorder, 0, 3, 0, knobStrip); }, 2},
        {"horizontal switch, image height -5", [&] { return new CHorizontalSwitch(r, &recorder, 0, 3, -5, knobStrip); }, 2},
        {"horizontal switch, image height NaN", [&] { return new CHorizontalSwitch(r, &recorder, 0, 3, nan, knobStrip); }, 2},
        {"horizontal switch, image height infinite", [&] { return new CHorizontalSwitch(r, &recorder, 0, 3, kInf, knobStrip); }, 2},
        {"horizontal switch with the empty picture", [&] { return new CHorizontalSwitch(r, &recorder, 0, 3, 20, empty); }, 2},
        {"vertical switch of one image", [&] { return new CVerticalSwitch(r, &recorder, 0, picture("single.png")); }, 0},
        {"vertical switch with the empty picture", [&] { return new CVerticalSwitch(r, &recorder, 0, empty); }, 0},
        {"vertical switch without picture", [&] { return new CVerticalSwitch(r, &recorder, 0, nullptr); }, 0},
        {"vertical switch of height 0", [&] { return new CVerticalSwitch(CRect(10, 10, 30, 10), &recorder, 0, picture("toggle.png")); }, 0},
        {"on/off button without picture", [&] { return new COnOffButton(r, &recorder, 0); }, 2},
        {"on/off button with the empty picture", [&] { return new COnOffButton(r, &recorder, 0, empty); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CControl* control = add(c.make());
        for (float v : {0.0f, 0.5f, 1.0f}) {
            control->setValue(v);
            EXPECT_EQ(pixel(20, 20), kBackground);
            // The views of height 0 lie at y = 10, so that row is looked at as well as the middle.
            EXPECT_EQ(pixel(20, 10), kBackground);
        }
        click(20, 20);
        click(29, 29);
        EXPECT_EQ(recorder.takeChanges().size(), c.changes);
        recorder.takeEvents();
        // The cases share one place in the frame, so each view must go before the next is added.
        // This also destroys it, as the frame held its only reference.
        EXPECT_TRUE(frame->removeView(control));
    }
}

TEST_F(KitTest, FramesWithoutSizeRenderNothing) {
    for (CRect size : {CRect(0, 0, 0, 0), CRect(0, 0, 0.4, 0.4), CRect(5, 5, 0, 0),
                       CRect(0, 0, std::nan(""), 10)}) {
        CFrame* empty = new CFrame(size, nullptr, nullptr);
        empty->addView(new CAnimKnob(CRect(0, 0, 10, 10), nullptr, 0, picture("knob.png")));
        // Only the 0.4 wide frame is expected to render. The others have width 0, -5 and NaN, and
        // a comparison with NaN is false.
        EXPECT_EQ(empty->renderToPng(probes.file("empty.png")), size.getWidth() > 0);
        empty->idle();
        empty->forget();
    }
    // A file that cannot be written is a false result.
    EXPECT_FALSE(frame->renderToPng(probes.file("no-such-folder/out.png")));
}

TEST_F(KitTest, ReferencesFollowOwnership) {
    CBitmap* knobStrip = picture("knob.png");
    // Taken after the picture is made, so the differences below count just the two knobs.
    int64_t live = CBaseObject::getLiveObjectCount();
    auto* a = add(new CAnimKnob(CRect(10, 10, 30, 30), &recorder, 0, knobStrip));
    auto* b = add(new CAnimKnob(CRect(40, 10, 60, 30), &recorder, 1, knobStrip));
    // One reference is the fixture's, and each knob holds one.
    EXPECT_EQ(knobStrip->getNbReference(), 3);
    EXPECT_EQ(CBaseObject::getLiveObjectCount(), live + 2);
    EXPECT_EQ(frame->getNbViews(), 2);
    EXPECT_FALSE(frame->addView(a)); // a view lives in one container only

    EXPECT_TRUE(frame->removeView(a));
    // The frame held the knob's only reference, so taking the view out destroys it and the knob
    // gives back its hold on the strip.
    EXPECT_EQ(knobStrip->getNbReference(), 2);
    EXPECT_EQ(CBaseObject::getLiveObjectCount(), live + 1);
    EXPECT_FALSE(frame->removeView(a));

    // Keeps the knob alive through removeAll, so that the test can still ask it for its frame and
    // its count.
    b->remember();
    frame->removeAll();
    EXPECT_EQ(b->getFrame(), nullptr);
    EXPECT_EQ(b->getNbReference(), 1);
    b->forget();
    EXPECT_EQ(knobStrip->getNbReference(), 1);
    EXPECT_EQ(CBaseObject::getLiveObjectCount(), live);
}

// The frame holds the only reference to each view, so the listener's removal comes while the view
// is still handling the mouse. The gesture must end all the same, with the right tag.
TEST_F(KitTest, ViewTakenOutByItsListenerDuringAGesture) {
    struct Remover : CControlListener {
        CFrame* frame = nullptr;
        void valueChanged(CControl* control) override { frame->removeView(control); }
    } remover;
    remover.frame = frame;
    add(new COnOffButton(CRect(50, 50, 70, 60), &remover, 7, picture("onoff.png")));
    add(new CAnimKnob(CRect(10, 10, 30, 30), &remover, 0, picture("knob.png")));
    click(60, 55);
    EXPECT_EQ(frame->getNbViews(), 1);
    press(20, 20);
    move(20, 0);
    move(20, -10); // the knob is gone: nothing follows
    release(20, -10);
    EXPECT_EQ(frame->getNbViews(), 0);
    // The recorder is only the editor here and the remover is the listener, so no change events
    // appear.
    EXPECT_EQ(recorder.takeEvents(), (Strings{"begin 7", "end 7", "begin 0", "end 0"}));
}

TEST_F(KitTest, ClosingTheFrameDuringADragEndsTheEdit) {
    add(new CAnimKnob(CRect(10, 10, 30, 30), &recorder, 4, picture("knob.png")));
    press(20, 20);
    move(20, 10);
    frame->forget();
    // TearDown releases whatever frame is set, so the destroyed one is replaced.
    frame = new CFrame(CRect(0, 0, 10, 10), nullptr, nullptr);
    EXPECT_EQ(recorder.takeEvents(), (Strings{"begin 4", "change 4", "end 4"}));
}

// A listener or editor that throws (a host callback behind it failing) cannot end the
// window's thread or break a gesture: the kit keeps what they throw, each gesture still
// ends, and the control goes on working.
TEST_F(KitTest, ListenersAndEditorsThatThrowCannotBreakTheKit) {
    struct Throwing : CControlListener, VSTGUIEditorInterface {
        int calls = 0;
        void valueChanged(CControl*) override { fail(); }
        void beginEdit(int32_t) override { fail(); }
        void endEdit(int32_t) override { fail(); }
        void onFrameIdle(CFrame*) override { fail(); }
        void fail() {
            // Counted before the throw, so calls that fail are included.
            ++calls;
            throw std::runtime_error("a host that throws");
        }
    } throwing;
    CFrame* window = new CFrame(CRect(0, 0, 100, 100), nullptr, &throwing);
    auto* knob = new CAnimKnob(CRect(10, 10, 30, 30), &throwing, 0, picture("knob.png"));
    auto* toggle = new COnOffButton(CRect(50, 50, 70, 60), &throwing, 1, picture("onoff.png"));
    window->addView(knob);
    window->addView(toggle);
    // The second round shows that the exceptions of the first left no gesture open and no control
    // stuck.
    for (int round = 0; round < 2; ++round) {
        CPoint from(20, 20), to(20, 10);
        EXPECT_NO_THROW(window->onMouseDown(from, kLButton));
        EXPECT_NO_THROW(window->onMouseMoved(to, kLButton));
        EXPECT_NO_THROW(window->onMouseUp(to, kLButton));
        EXPECT_FALSE(knob->isEditing());
        CPoint inside(60, 55);
        EXPECT_NO_THROW(window->onMouseDown(inside, kLButton));
        EXPECT_NO_THROW(window->onMouseUp(inside, kLButton));
        EXPECT_EQ(toggle->getValue(), round == 0 ? 1.0f : 0.0f);
        EXPECT_NO_THROW(window->idle());
    }
    // Each round drags up by 10 pixels and starts from the value the last one reached, so the two
    // add up.
    EXPECT_FLOAT_EQ(knob->getValue(), 2 * 10 / CAnimKnob::kDragRange);
    // Per round: the knob's begin, change and end, the toggle's begin, change and end, the idle.
    EXPECT_EQ(throwing.calls, 14);
    // Comes after the count is checked, because rendering runs the idle hook too and would raise
    // it. The hook's exception must not make the rendering fail.
    EXPECT_TRUE(window->renderToPng(probes.file("throwing.png")));
    // Released while the local listener and editor still exists, since the frame and its views
    // point to it.
    window->forget();
}
