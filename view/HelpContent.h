#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace view
{
    /** The help window's content: the help text in a read-only, scrollable,
        word-wrapped text editor that fills the component at every size.
        Message thread only.
    */
    class HelpContent final : public juce::Component
    {
    public:
        explicit HelpContent (const juce::String& text);

        void resized() override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        const juce::TextEditor& getEditor() const { return *editor; }

    private:
        std::unique_ptr<juce::TextEditor> editor;

        JUCE_DECLARE_NON_COPYABLE (HelpContent)
    };
} // namespace view
