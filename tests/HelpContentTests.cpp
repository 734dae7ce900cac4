// The help window's content: one read-only editor that fills it and wraps
// its text. In fwtests, in process, without a display.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "view/HelpContent.h"

namespace
{
    // Shaped like the Model's help text: a leading line feed, then long lines.
    const juce::String helpText { "\nFirmware Update Procedure.\n\n"
                                  "1. Switch the pedal off, hold the left footswitch down and switch it on again: "
                                  "the pedal starts in boot mode and its display shows the boot screen.\n"
                                  "2. Connect the pedal to this computer with a USB cable and start the updater.\n" };

    struct HelpContent : ::testing::Test
    {
        HelpContent() { content.setSize (550, 400); }

        juce::TextEditor& editor() { return dynamic_cast<juce::TextEditor&> (*content.getChildComponent (0)); }

        juce::ScopedJuceInitialiser_GUI juce;
        view::HelpContent content { helpText };
    };
} // namespace

TEST_F (HelpContent, shows_the_text_in_one_read_only_multi_line_editor_in_the_program_colours)
{
    ASSERT_EQ (content.getNumChildComponents(), 1);
    EXPECT_EQ (&editor(), &content.getEditor());
    EXPECT_TRUE (editor().isVisible());
    EXPECT_EQ (editor().getName(), "");
    EXPECT_EQ (editor().getText(), helpText);
    EXPECT_TRUE (editor().isMultiLine());
    EXPECT_TRUE (editor().isReadOnly());
    EXPECT_EQ (editor().findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xff0e222c));
    EXPECT_EQ (editor().findColour (juce::TextEditor::textColourId), juce::Colour (0xffe2e2e2));
}

TEST_F (HelpContent, typing_into_the_editor_changes_nothing)
{
    editor().setCaretPosition (5);

    for (const auto& key : { juce::KeyPress ('x', {}, 'x'), juce::KeyPress (juce::KeyPress::backspaceKey),
                             juce::KeyPress (juce::KeyPress::deleteKey), juce::KeyPress (juce::KeyPress::returnKey),
                             juce::KeyPress ('x', juce::ModifierKeys::commandModifier, 0) })
        editor().keyPressed (key);

    EXPECT_EQ (editor().getText(), helpText);
}

TEST_F (HelpContent, the_editor_fills_the_content_at_every_size)
{
    for (const auto size : { juce::Point<int> (550, 400), juce::Point<int> (200, 120), juce::Point<int> (1200, 900),
                             juce::Point<int> (1, 1), juce::Point<int> (0, 0) })
    {
        content.setSize (size.x, size.y);
        EXPECT_EQ (editor().getBounds(), content.getLocalBounds()) << size.toString();
    }
}

TEST_F (HelpContent, long_lines_wrap_to_the_width_and_rewrap_when_narrowed)
{
    const int wideHeight = editor().getTextHeight();
    EXPECT_LE (editor().getTextWidth(), editor().getWidth());

    content.setSize (200, 400);

    EXPECT_LE (editor().getTextWidth(), editor().getWidth());
    EXPECT_GT (editor().getTextHeight(), wideHeight);

    // Narrowed, the first numbered step spans several rows.
    const int start = helpText.indexOf ("1. Switch");
    const int end = helpText.indexOf ("boot screen.");
    EXPECT_GT (editor().getCaretRectangleForCharIndex (end).getY(), editor().getCaretRectangleForCharIndex (start).getY());
}

TEST_F (HelpContent, the_first_line_is_empty_and_the_title_stands_on_the_second)
{
    const auto firstLine = editor().getCaretRectangleForCharIndex (0);
    const auto title = editor().getCaretRectangleForCharIndex (1);
    const auto titleEnd = editor().getCaretRectangleForCharIndex (helpText.indexOf ("Procedure.") + 9);

    EXPECT_GT (title.getY(), firstLine.getY());
    EXPECT_EQ (titleEnd.getY(), title.getY());
    EXPECT_EQ (title.getX(), firstLine.getX());
}
