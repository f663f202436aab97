#include "editor/VkrEditor.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/Control.h"
#include "core/UIProperties.h"
#include "core/VKRException.h"
#include "vst/AudioEffectX.h"
#include "vst/CallGuard.h"
#include "vstgui/VSTGUI.h"

using VSTGUI::CBitmap;
using VSTGUI::CControl;
using VSTGUI::CCoord;
using VSTGUI::CFrame;
using VSTGUI::CRect;

namespace {

// A picture's side as a window extent: cut toward zero, within 0 ... 32767.
VstInt16 extent(CCoord pixels) {
    if (!(pixels > 0))
        return 0;
    return pixels >= 32767 ? VstInt16(32767) : static_cast<VstInt16>(pixels);
}

// The window rectangle of a background picture: top and left 0, its size.
ERect windowRect(const CBitmap& background) {
    return ERect{0, 0, extent(background.getHeight()), extent(background.getWidth())};
}

CControl* makeView(const vkr::UIProperties& layout, int32_t tag, CBitmap* picture,
                   VSTGUI::CControlListener* listener) {
    // Taken in integers wide enough for any two ints.
    const CRect r(layout.x, layout.y, static_cast<CCoord>(int64_t{layout.x} + layout.width),
                  static_cast<CCoord>(int64_t{layout.y} + layout.height));
    const std::string& type = layout.controlType;
    if (type == "CAnimKnob")
        return new VSTGUI::CAnimKnob(r, listener, tag, picture);
    if (type == "CHorizontalSwitch")
        return new VSTGUI::CHorizontalSwitch(r, listener, tag, layout.numberOfImages,
                                             layout.heightOfOneImage, picture);
    if (type == "CVerticalSwitch")
        return new VSTGUI::CVerticalSwitch(r, listener, tag, picture);
    throw vkr::VKRException("Invalid ControlType " + type);
}

// What one open builds, each with one reference of its own until the window takes it over;
// whatever is still held when the attempt ends is released.
struct WindowParts {
    WindowParts() = default;
    WindowParts(const WindowParts&) = delete;
    WindowParts& operator=(const WindowParts&) = delete;
    ~WindowParts() {
        releasePictures();
        for (auto& [name, view] : views)
            if (view)
                view->forget();
        if (donation)
            donation->forget();
        if (frame)
            frame->forget();
        if (background)
            background->forget();
    }

    // The picture of that name, loaded at its first use in this window.
    CBitmap* picture(const std::string& name) {
        CBitmap*& cached = pictures[name];
        if (!cached)
            cached = new CBitmap(name);
        return cached;
    }
    void releasePictures() {
        for (auto& [name, picture] : pictures)
            if (picture)
                picture->forget();
        pictures.clear();
    }

    CBitmap* background = nullptr;
    CFrame* frame = nullptr;
    std::unordered_map<std::string, CBitmap*> pictures;
    // The view of each control name; a later control of the same name replaces the earlier
    // view, which is released.
    std::unordered_map<std::string, CControl*> views;
    DonateButton* donation = nullptr;
};

} // namespace

VkrEditor::VkrEditor(AudioEffectX* effect, const std::shared_ptr<ControlList>& controls_)
    : AEffGUIEditor(effect), controls(controls_ ? controls_ : std::make_shared<ControlList>()),
      controlViews(controls->size(), nullptr), changed(controls->size()) {
    CBitmap* background = new CBitmap(kBackground);
    rect = windowRect(*background);
    background->forget();
}

VkrEditor::~VkrEditor() {
    closeWindow();
    dropEdits();
}

bool VkrEditor::open(void* parent) {
    // Nothing reaches the host: on failure the editor is closed and no window is shown.
    return vkr::vst::guarded(false, [&] {
        if (parent)
            return openWindow(parent);
        close();
        return false;
    });
}

bool VkrEditor::openWindow(void* parent) {
    close();
    WindowParts parts;
    parts.background = new CBitmap(kBackground);
    // A host's window without the panel would show an empty frame.
    if (parent && !parts.background->isLoaded())
        return false;
    AEffGUIEditor::open(parent);
    try {
        parts.frame = new CFrame(
            CRect(0, 0, parts.background->getWidth(), parts.background->getHeight()), parent, this);
        if (parent && !parts.frame->isWindowOpen()) {
            AEffGUIEditor::closeFrame();
            return false;
        }
        parts.frame->setBackground(parts.background);

        std::vector<std::string> order; // control names, each once, in control order
        for (const std::shared_ptr<vkr::Control>& control : *controls) {
            if (!control)
                continue;
            const vkr::UIProperties& layout = *control->getUIProperties();
            CControl*& entry = parts.views[control->getName()];
            CControl* earlier = entry;
            entry = makeView(layout, control->getId(), parts.picture(layout.image), this);
            if (earlier)
                earlier->forget();
            else
                order.push_back(control->getName());
        }
        parts.releasePictures(); // every view holds its own
        for (size_t i = 0; i < controls->size(); ++i)
            controlViews[i] = (*controls)[i] ? parts.views[(*controls)[i]->getName()] : nullptr;
        parts.donation = new DonateButton(donationLauncher);
        for (const std::string& name : order) {
            parts.frame->addView(parts.views[name]);
            parts.views.erase(name); // the frame's now
        }
        // Last, so it lies over every control view.
        parts.frame->addView(parts.donation);
        parts.donation = nullptr;
    } catch (...) {
        clearViews();
        AEffGUIEditor::closeFrame();
        throw;
    }

    // The window is complete: from here on the editor is open and its views show the values.
    setKnobMode(kLinearMode);
    {
        std::lock_guard<std::recursive_mutex> guard(parts.frame->getLock());
        for (std::atomic<bool>& mark : changed)
            mark.store(true, std::memory_order_relaxed);
        shownFrame.store(parts.frame, std::memory_order_release);
        showValues();
    }
    frame = parts.frame;
    parts.frame = nullptr;
    rect = windowRect(*parts.background);
    return true;
}

void VkrEditor::closeWindow() {
    if (frame) {
        std::lock_guard<std::recursive_mutex> guard(frame->getLock());
        shownFrame.store(nullptr, std::memory_order_release);
    }
    AEffGUIEditor::closeFrame();
    clearViews();
}

void VkrEditor::close() {
    closeWindow();
    deliverEdits();
}

void VkrEditor::setParameter(int index, float) {
    if (index >= 0 && static_cast<size_t>(index) < changed.size())
        changed[static_cast<size_t>(index)].store(true, std::memory_order_release);
}

void VkrEditor::valueChanged(CControl* view) {
    const int32_t tag = view ? view->getTag() : -1;
    if (tag < 0 || static_cast<size_t>(tag) >= controls->size())
        return;
    queueAutomate(tag, view->getValue());
}

void VkrEditor::onFrameIdle(CFrame* f) {
    if (f && f == shownFrame.load(std::memory_order_acquire))
        showValues();
}

void VkrEditor::setDonationLauncher(DonateButton::Launcher launcher) {
    donationLauncher = std::move(launcher);
}

void VkrEditor::showValues() {
    for (size_t i = 0; i < changed.size(); ++i) {
        const auto index = static_cast<VstInt32>(i);
        // A view whose user value has not reached the effect yet keeps it (and its mark).
        if (hasPendingValue(index))
            continue;
        if (changed[i].exchange(false, std::memory_order_acq_rel) && controlViews[i])
            controlViews[i]->setValue(effect->getParameter(index));
    }
}

void VkrEditor::clearViews() {
    for (CControl*& view : controlViews)
        view = nullptr;
}

AEffEditor* createEditor(AudioEffectX* effect,
                         std::shared_ptr<std::vector<std::shared_ptr<vkr::Control>>>& controls) {
    return new VkrEditor(effect, controls);
}
