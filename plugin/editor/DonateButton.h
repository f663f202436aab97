#ifndef VKR_PLUGIN_EDITOR_DONATEBUTTON_H
#define VKR_PLUGIN_EDITOR_DONATEBUTTON_H

#include <functional>
#include <string>

#include "vstgui/COnOffButton.h"
#include "vstgui/CControlListener.h"

// The maker's donation page, a fixed address of the build (CMake: VKR_DONATION_URL).
#ifndef VKR_DONATION_URL
#define VKR_DONATION_URL "https://velkorworks.example/donate"
#endif

// The editor window's donation button: a two-look picture button ("donate.png", the upper half
// at rest, the lower half after an odd number of clicks) at left 371, top 307, whose every
// click hands the maker's donation page to the launcher. It is no parameter: tag -1, its own
// listener, nothing reaches the effect or the host.
class DonateButton : public VSTGUI::COnOffButton, public VSTGUI::CControlListener {
public:
    // Takes the address to open; called on the window's thread, so it must not wait.
    using Launcher = std::function<void(const std::string& address)>;

    static constexpr const char* kPicture = "donate.png";
    static constexpr const char* kAddress = VKR_DONATION_URL;
    static constexpr double kLeft = 371.0;
    static constexpr double kTop = 307.0;

    // The page goes to the default browser (vkr::browser::openInBrowser).
    static void openInBrowser(const std::string& address);

    // The button at its place, sized by its picture (as wide as it, half as high: no size
    // at all when the picture does not load), with one reference for its maker.
    explicit DonateButton(Launcher launcher = openInBrowser);

    // A click changed the value: opens the page, whichever look the button now shows.
    void valueChanged(VSTGUI::CControl* control) override;
    using VSTGUI::COnOffButton::valueChanged;

protected:
    ~DonateButton() override;

private:
    std::string address;
    Launcher launcher;
};

#endif
