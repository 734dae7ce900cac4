// On Windows the framework answers screen readers itself (UI Automation).

#include "app/AccessibilityBus.h"

namespace app
{
    std::unique_ptr<AccessibilityBus> joinAccessibilityBus (const juce::String&)
    {
        return {};
    }
} // namespace app
