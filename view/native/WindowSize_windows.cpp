// The window's size on Windows: a window without a resizable frame keeps its
// size, and the framework sizes its client area, the content.

#include "view/WindowSize.h"

namespace view
{
    void holdWindowSize (juce::ComponentPeer&)
    {
    }
} // namespace view
