// The window's size hints on X11, through the framework's own connection and
// X library (loaded by the framework at run time).

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "view/WindowSize.h"

namespace view
{
    void holdWindowSize (juce::ComponentPeer& peer)
    {
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* x = juce::X11Symbols::getInstance();
        const auto window = (::Window) reinterpret_cast<uintptr_t> (peer.getNativeHandle());
        if (system == nullptr || system->getDisplay() == nullptr || window == 0)
            return;

        // In the window system's pixels, as the framework places the window.
        const auto area = juce::Desktop::getInstance().getDisplays().logicalToPhysical (peer.getBounds());

        juce::XWindowSystemUtilities::ScopedXLock xLock;
        if (auto* hints = x->xAllocSizeHints())
        {
            // The position and size as the framework gives them, so that
            // the window manager still places the window where it was put.
            hints->flags = USPosition | USSize | PMinSize | PMaxSize;
            hints->x = area.getX();
            hints->y = area.getY();
            hints->width = hints->min_width = hints->max_width = area.getWidth();
            hints->height = hints->min_height = hints->max_height = area.getHeight();
            x->xSetWMNormalHints (system->getDisplay(), window, hints);
            x->xFree (hints);
        }
    }
} // namespace view
