/*
 * Plays the listener and the editor for the kit's tests and keeps what it is told until a test
 * takes it. Edits and value changes go into one list of texts, so their order within a gesture can
 * be compared; tags with values go into a second list. One mutex guards everything, because
 * callbacks may arrive on a window's thread while the test reads.
 */
#ifndef VKR_TESTS_VSTGUI_KITRECORDER_H
#define VKR_TESTS_VSTGUI_KITRECORDER_H

// A listener and editor that record what the kit tells them, from whichever thread.

#include <mutex>
#include <string>
#include <vector>

#include "vstgui/VSTGUI.h"

namespace vkr::test {

class KitRecorder : public VSTGUI::CControlListener, public VSTGUI::VSTGUIEditorInterface {
public:
    struct Change {
        int tag;
        float value;
    };

    void valueChanged(VSTGUI::CControl* control) override {
        std::lock_guard<std::mutex> lock(mutex);
        changes.push_back({control->getTag(), control->getValue()});
        events.push_back("change " + std::to_string(control->getTag()));
    }
    void beginEdit(int32_t index) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("begin " + std::to_string(index));
    }
    void endEdit(int32_t index) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("end " + std::to_string(index));
    }
    void onFrameIdle(VSTGUI::CFrame*) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++idleCalls;
    }

    // Swapping hands the list over and leaves an empty one, so each change is returned once. The
    // texts in events stay until takeEvents is called.
    std::vector<Change> takeChanges() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Change> out;
        out.swap(changes);
        return out;
    }
    std::vector<std::string> takeEvents() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    int getIdleCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        return idleCalls;
    }

private:
    std::mutex mutex;
    std::vector<Change> changes;
    std::vector<std::string> events;
    int idleCalls = 0;
};

} // namespace vkr::test

#endif
