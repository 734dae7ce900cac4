#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "lookandfeel/ov_LookAndFeel.h"
#include "view/HelpContent.h"

#include <memory>

namespace view
{
    /** A top-level window that shows the help text. It knows nothing of
        messages: it is built with its text and only shows it. Closing it only
        hides it, and so does Escape; the main window owns it and replaces it
        on the next help text. While it exists, its look and feel is the
        program's default.

        Message thread only.
    */
    class HelpWindow final : public juce::DocumentWindow
    {
    public:
        explicit HelpWindow (const juce::String& text);
        ~HelpWindow() override;

        void closeButtonPressed() override;
        /** Escape closes the window as its close button does. */
        bool keyPressed (const juce::KeyPress& key) override;

        const HelpContent& getContent() const { return *content; }

    private:
        std::unique_ptr<HelpContent> content;
        ov_LookAndFeel lookAndFeel;

        JUCE_DECLARE_NON_COPYABLE (HelpWindow)
    };
} // namespace view
