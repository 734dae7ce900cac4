#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "message/Listeners.h"

namespace view
{
    /** PLACEHOLDER until the windows land: an empty window whose close button
        posts a CloseRequest. */
    class MainUI final : public juce::DocumentWindow, public ViewInterface
    {
    public:
        explicit MainUI (controller::ControllerIF* hub);
        void processMessage (const message::BaseMessage&) override {}
        void closeButtonPressed() override;
    };
} // namespace view
