#include "view/MainUI.h"

namespace view
{
    MainUI::MainUI (controller::ControllerIF* hub)
        : juce::DocumentWindow ("FW Updater", juce::Colour (0xff0e222c), juce::DocumentWindow::closeButton)
        , ViewInterface (hub)
    {
        setUsingNativeTitleBar (true);
        centreWithSize (650, 270);
        setVisible (true);
    }

    void MainUI::closeButtonPressed()
    {
        controller->post (new message::CloseRequest());
    }
} // namespace view
