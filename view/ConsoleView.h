#pragma once

#include "message/Listeners.h"

#include <cstdio>

namespace view
{
    /** The view of an automatic run without a window: what the updater panel
        would show, written to the terminal. The introduction, the device
        line and each new status text go to `out`, one line each; the
        progress goes to `progressOut`, either as one line rewritten in place
        (a terminal) or as one line per tenth reached (a file or a pipe).

        Message thread only. The streams are not owned and must outlive it.
    */
    class ConsoleView final : public ViewInterface
    {
    public:
        ConsoleView (controller::ControllerIF* hub, std::FILE* out, std::FILE* progressOut, bool progressInPlace);
        ~ConsoleView() override;

        void processMessage (const message::BaseMessage& message) override;

        /** What the panel would show, with the panel's own prefixes. */
        juce::String getIntroText() const { return intro; }
        juce::String getDeviceText() const { return device; }
        juce::String getStatusText() const { return status; }
        double getProgress() const { return progress; }

    private:
        void printLine (const juce::String& text);
        void showDevice (const juce::String& text);
        void showStatus (const juce::String& text);
        void showProgress (double fraction);
        void endProgressLine();

        std::FILE* const out;
        std::FILE* const progressOut;
        const bool progressInPlace;

        juce::String intro, device, status;
        double progress = 0.0;
        int lastTenth = 0;             // the last tenth printed, line by line
        int lastPermille = -1;         // the last figure shown in place
        bool progressLineOpen = false; // a line rewritten in place is on screen

        JUCE_DECLARE_NON_COPYABLE (ConsoleView)
    };
} // namespace view
