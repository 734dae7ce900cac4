/*
 * Builds the editor once, in the constructor, which also gives it its text; after that only its
 * bounds change, following the component's size.
 */
#include "view/HelpContent.h"

#include "lookandfeel/ov_Palette.h"

namespace view
{
    HelpContent::HelpContent (const juce::String& text)
    {
        // A password character of 0 leaves the text unmasked.
        editor = std::make_unique<juce::TextEditor> (juce::String(), (juce::juce_wchar) 0);
        addAndMakeVisible (*editor);

        editor->setColour (juce::TextEditor::backgroundColourId, ov_palette::background);
        editor->setColour (juce::TextEditor::textColourId, juce::Colour (0xffe2e2e2));
        // The second argument turns word wrap on.
        editor->setMultiLine (true, true);
        editor->setReadOnly (true);
        // False: no text change is reported to listeners.
        editor->setText (text, false);
        editor->setTitle ("Help text");
    }

    std::unique_ptr<juce::AccessibilityHandler> HelpContent::createAccessibilityHandler()
    {
        // Layout only: a screen reader meets the text as the window's own.
        return createIgnoredAccessibilityHandler (*this);
    }

    void HelpContent::resized()
    {
        editor->setBounds (0, 0, getWidth(), getHeight());
    }
} // namespace view
