#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace app
{
    /** The program's windows on the system's accessibility bus (Linux's
        AT-SPI, which Orca reads), where the framework has no screen-reader
        back end: every top-level window, described through the framework's
        accessibility handlers, for as long as this object lives.

        The framework sends no accessibility events on Linux, so the windows'
        owner calls shownChanged after each change of what they show; the bus
        follows keyboard focus itself.

        Message thread only, the bus's traffic included (the message loop
        watches its socket).
    */
    class AccessibilityBus
    {
    public:
        virtual ~AccessibilityBus() = default;

        /** The windows may show something new: sends what changed. */
        virtual void shownChanged() = 0;

        /** Says the text to the owner unasked. */
        virtual void announce (const juce::String& text) = 0;
    };

    /** Joins the accessibility bus, if the desktop has one, as the
        application of the given name: the answer comes later, through the
        message loop, and nothing waits for it. Where there is no bus (no
        session bus, no at-spi2-core) nothing happens and nothing is logged.
        Null on Windows, where the framework serves screen readers itself.
        Message thread. */
    std::unique_ptr<AccessibilityBus> joinAccessibilityBus (const juce::String& applicationName);
} // namespace app
