#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace app
{
    /** The program's windows on the system's accessibility bus, for as long
        as it lives, where the framework has no back end of its own for screen
        readers: on Linux the AT-SPI bus, which Orca reads. It describes every
        top-level window the framework's desktop holds through the framework's
        accessibility handlers (roles, titles, values, text, actions, state),
        the same objects the framework's Windows back end reads, and presses a
        button as a click does.

        The framework's events reach nothing on Linux: the windows' owner
        calls shownChanged after a change of what they show, and the bus sends
        what differs since the last look (names, texts, values, states, windows
        opened and closed); keyboard focus it follows itself.

        Message thread only, the bus's traffic included (the framework's
        message loop watches its socket).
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
