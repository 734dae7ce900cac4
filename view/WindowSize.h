#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace view
{
    /** Tells the window system that the window's content keeps the size it
        has, so that the window manager offers no resize and a resize request
        changes nothing: on X11 the window's size hints, minimum and maximum
        equal to the content's size (the framework writes them without any
        limit whenever it places the window, and with its limits less the
        frame afterwards); on Windows nothing, where a window made without a
        resizable frame keeps its size by itself. Called on the message
        thread with the window's peer: before the window is first mapped,
        and again after each time the framework has placed it. */
    void holdWindowSize (juce::ComponentPeer& peer);
} // namespace view
