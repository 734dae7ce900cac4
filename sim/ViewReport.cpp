#include "sim/ViewReport.h"

namespace sim
{
    namespace
    {
        juce::var describeBounds (juce::Rectangle<int> area)
        {
            auto* b = new juce::DynamicObject();
            b->setProperty ("x", area.getX());
            b->setProperty ("y", area.getY());
            b->setProperty ("width", area.getWidth());
            b->setProperty ("height", area.getHeight());
            return juce::var (b);
        }

        /** The texts and progress every view has, the window's panel and
            the terminal's alike. */
        template <typename Panel>
        juce::DynamicObject* describePanel (const Panel& panel)
        {
            auto* state = new juce::DynamicObject();
            state->setProperty ("intro", panel.getIntroText());
            state->setProperty ("device", panel.getDeviceText());
            state->setProperty ("status", panel.getStatusText());
            state->setProperty ("progress", panel.getProgress());
            return state;
        }
    } // namespace

    juce::var describeWindow (const view::MainUI& window)
    {
        const auto& updater = window.getUpdater();
        auto* state = describePanel (updater);
        state->setProperty ("updateEnabled", updater.isUpdateButtonEnabled());
        state->setProperty ("updateButton", describeBounds (updater.getUpdateButtonBoundsInWindow()));
        // Which button has the keyboard, so that a test presses keys
        // only once the window has taken it.
        if (auto* focused = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent()))
            state->setProperty ("keyboardFocus", focused->getButtonText());
        // The close dialog's buttons, on the screen, while it is shown.
        if (const auto* dialog = window.getCloseDialog())
        {
            auto* buttons = new juce::DynamicObject();
            for (auto* child : dialog->getChildren())
                if (auto* choice = dynamic_cast<juce::TextButton*> (child))
                    buttons->setProperty (choice->getButtonText(), describeBounds (choice->getScreenBounds()));
            state->setProperty ("closeDialog", juce::var (buttons));
        }
        return juce::var (state);
    }

    juce::var describeConsole (const view::ConsoleView& console)
    {
        auto* state = describePanel (console);
        state->setProperty ("updateEnabled", false);
        return juce::var (state);
    }
} // namespace sim
