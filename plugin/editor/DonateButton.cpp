/*
 * Builds a picture button that listens to itself, so a click comes back to valueChanged, which
 * passes the stored address to the launcher.
 */
#include "editor/DonateButton.h"

#include <utility>

#include "browser/Browser.h"
#include "vstgui/CBitmap.h"

void DonateButton::openInBrowser(const std::string& address) {
    vkr::browser::openInBrowser(address);
}

DonateButton::DonateButton(Launcher launcher_) : launcher(std::move(launcher_)) {
    VSTGUI::CBitmap* picture = new VSTGUI::CBitmap(kPicture);
    const VSTGUI::CRect place(kLeft, kTop, kLeft + picture->getWidth(),
                              kTop + 0.5 * picture->getHeight());
    setViewSize(place);
    setMouseableArea(place);
    setBackground(picture);
    setListener(this);
    // The button holds its own reference to the picture, so the one from new is given up here.
    picture->forget();
    address = kAddress;
}

DonateButton::~DonateButton() = default;

void DonateButton::valueChanged(VSTGUI::CControl*) {
    // A launcher that fails is the kit's to drop: the button stays usable.
    if (launcher)
        launcher(address);
}
