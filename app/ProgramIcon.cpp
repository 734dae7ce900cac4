#include "app/ProgramIcon.h"

#include "FwIconData.h"

namespace app
{
    void showProgramIcon (juce::Component& window)
    {
        auto* peer = window.getPeer();
        auto drawing = juce::Drawable::createFromImageData (FwIconData::fwupdater_svg, (size_t) FwIconData::fwupdater_svgSize);
        if (peer == nullptr || drawing == nullptr)
            return;

        // Window managers scale the icon down for the title bar and up for
        // the window switcher: one size between.
        constexpr int size = 64;
        juce::Image image (juce::Image::ARGB, size, size, true);
        {
            juce::Graphics g (image);
            drawing->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }
        peer->setIcon (image);
    }
} // namespace app
