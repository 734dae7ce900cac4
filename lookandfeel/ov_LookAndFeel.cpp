/*
 * Fills the colour table and paints buttons, labels, progress bars and window title bars, for
 * which it also builds the buttons. Colours come from two places: fixed palette constants, and
 * table entries looked up with findColour, which a single control can override. Changing a table
 * entry therefore has no effect on parts painted from the palette. The one piece of state that can
 * change after construction is the clock, which drawProgressBar reads when progress lies outside 0
 * to 1.
 */
#include "lookandfeel/ov_LookAndFeel.h"
#include "lookandfeel/ov_Palette.h"

using namespace juce;

using namespace ov_palette;

ov_LookAndFeel::ov_LookAndFeel()
{
    setColour (Slider::thumbColourId, Colour (0xffffffff));
    setColour (Slider::trackColourId, Colour (0xffcfcfcf));
    setColour (Slider::textBoxOutlineColourId, Colour (0xff808080));
    setColour (Slider::rotarySliderFillColourId, Colour (0xffcfcfcf));
    setColour (ComboBox::backgroundColourId, Colour (0xffcfcfcf));
    setColour (ComboBox::outlineColourId, Colour (0xff999999));
    setColour (ComboBox::textColourId, Colour (0xffcfcfcf));
    setColour (ComboBox::arrowColourId, Colour (0xffcfcfcf));
    setColour (HyperlinkButton::textColourId, Colour (0xffb2b2b2));
    // The same palette constant fills the menu in drawPopupMenuBackground; keep the two together,
    // since that method does not read this entry.
    setColour (PopupMenu::backgroundColourId, ov_palette::background);
    setColour (PopupMenu::textColourId, Colour (0xffcfcfcf));
    setColour (PopupMenu::highlightedBackgroundColourId, Colour (0xff445b65));
    setColour (TextEditor::backgroundColourId, Colour (0xff999999));
    setColour (TextEditor::textColourId, Colour (0xff333333));
    setColour (TextEditor::outlineColourId, Colour (0xff999999));
    // Alpha 0 makes this colour fully transparent, unlike the other entries here, which are
    // opaque.
    setColour (TextEditor::focusedOutlineColourId, Colour (0x00000000));
    setColour (TextEditor::highlightColourId, Colour (0xffcfcfcf));
    setColour (TextEditor::highlightedTextColourId, Colour (0xff16323f));
    setColour (DrawableButton::textColourOnId, Colour (0xffffffff));
    setColour (DrawableButton::textColourId, Colour (0xff000000));
    setColour (TextButton::buttonColourId, Colour (0xff00ffff));
    // drawButtonText reads the two text colours only for buttons that toggle when clicked; other
    // buttons get the palette's lightText.
    setColour (TextButton::textColourOffId, Colour (0xff00ffff));
    setColour (TextButton::textColourOnId, Colour (0xff00ffff));
    setColour (AlertWindow::backgroundColourId, Colour (0xff595c5d));
    setColour (AlertWindow::textColourId, Colour (0xffcfcfcf));
    setColour (Label::textColourId, Colour (0xffcfcfcf));
    setColour (Label::textWhenEditingColourId, Colour (0xffcfcfcf));
    setColour (Label::backgroundWhenEditingColourId, Colour (0xff16323f));
    setColour (ProgressBar::backgroundColourId, Colour (0xffcfcfcf));
    setColour (ProgressBar::foregroundColourId, Colour (0xffcfcfcf));
    setColour (ScrollBar::thumbColourId, Colour (0xff16323f));
    setColour (ListBox::backgroundColourId, ov_palette::background);
}

ov_LookAndFeel::~ov_LookAndFeel() = default;

void ov_LookAndFeel::setMillisecondCounter (MillisecondCounter counter)
{
    // Nothing is repainted here, so a new clock shows at the next paint of an indeterminate bar.
    millisecondCounter = std::move (counter);
}

//==============================================================================
void ov_LookAndFeel::drawButtonBackground (Graphics& g, Button& button, const Colour&,
                                           bool shouldDrawButtonAsHighlighted, bool)
{
    // One pixel less than the button, because the outline starts at 0.5: its edges then run
    // through pixel centres and the stroke stays crisp. A 100 x 30 button gives w = 99, h = 29 and
    // a corner of min (14.85, 4.35) = 4.35.
    const auto w = (float) button.getWidth() - 1.0f;
    const auto h = (float) button.getHeight() - 1.0f;

    if (w <= 0.0f || h <= 0.0f)
        return;

    const auto corner = jmin (0.15f * w, 0.15f * h);

    // Corners stay square where the button touches a neighbour.
    const auto left = button.isConnectedOnLeft();
    const auto right = button.isConnectedOnRight();
    const auto top = button.isConnectedOnTop();
    const auto bottom = button.isConnectedOnBottom();

    Path outline;
    // The flags run top left, top right, bottom left, bottom right, and a corner is rounded only
    // if both sides meeting there are free. A button joined on its left alone has square left
    // corners and round right ones.
    outline.addRoundedRectangle (0.5f, 0.5f, w, h, corner, corner,
                                 ! (left || top), ! (right || top),
                                 ! (left || bottom), ! (right || bottom));

    Colour fill = surface, stroke = surfaceOutline;

    if (button.getClickingTogglesState())
    {
        // When on, fill and stroke are the same colour and the outline merges into the face; when
        // off, the lighter stroke frames a darker fill.
        fill = button.getToggleState() ? toggleOn : toggleOff;
        stroke = toggleOn;
    }

    g.setColour (fill);
    g.fillPath (outline);

    g.setColour (stroke);
    g.strokePath (outline, PathStrokeType (shouldDrawButtonAsHighlighted ? 1.7f : 1.2f));

    // Where Space and Return would go: a wider outline of its own colour.
    if (button.hasKeyboardFocus (false))
    {
        // Drawn last and wider than either stroke above, so it covers the normal outline
        // completely. The false argument asks about the button itself, not a child that has the
        // focus.
        g.setColour (focusOutline);
        g.strokePath (outline, PathStrokeType (2.5f));
    }
}

void ov_LookAndFeel::drawButtonText (Graphics& g, TextButton& button, bool, bool)
{
    const Font font (getTextButtonFont (button, button.getHeight()));
    g.setFont (font);

    // A disabled button's text at half strength, so that a click that does
    // nothing is seen not to do anything before it is tried.
    const auto strength = button.isEnabled() ? 1.0f : 0.5f;

    if (button.getClickingTogglesState())
        g.setColour (button.findColour (button.getToggleState() ? TextButton::textColourOnId
                                                                : TextButton::textColourOffId)
                         .withMultipliedAlpha (strength));
    else
        g.setColour (lightText.withMultipliedAlpha (strength));

    // The vertical indent is 4 pixels, or 30 % of the height for low buttons: height 30 gives 4
    // and leaves 22 for the text, height 10 gives 3.
    const int yIndent = jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = jmin (button.getHeight(), button.getWidth()) / 2;

    const int fontHeight = roundToInt (font.getHeight() * 0.6f);
    // A side joined to a neighbour needs less room, having no round corners. For a 100 x 30 button
    // and a font 15 high, cornerSize is 15 and fontHeight 9: a free side gets min (9, 2 + 7) = 9,
    // a joined one min (9, 2 + 3) = 5. The text is then 82 wide, or 86 with one side joined.
    const int leftIndent = jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // The indents can use up the whole width of a very narrow button, which then shows no text.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(),
                          leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                          Justification::centred, 2);
}

//==============================================================================
void ov_LookAndFeel::drawLabel (Graphics& g, Label& label)
{
    g.fillAll (label.findColour (Label::backgroundColourId));

    // During editing the label's text editor shows the text, so drawing it here too would put a
    // second copy behind the editor.
    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.248f;
        const Font font (getLabelFont (label));

        g.setColour (label.findColour (Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);

        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

        // As many whole lines as fit, but at least one: an area 40 high with a font 15 high allows
        // 2, and one 10 high still allows 1.
        g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                          jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());

        // Replaces the text colour, because drawRect at the end uses whatever colour is current.
        g.setColour (label.findColour (Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

//==============================================================================
void ov_LookAndFeel::drawProgressBar (Graphics& g, ProgressBar&, int width, int height,
                                      double progress, const String& textToShow)
{
    g.fillAll (Colour (0xff000000));

    // Both comparisons fail for NaN as well, so it gets the moving stripes, like a negative value
    // or one above 1.
    if (progress >= 0.0 && progress <= 1.0)
    {
        g.reduceClipRegion (0, 0, width, height);
        g.setColour (progressFill);
        g.fillRect (0.0f, 0.0f, (float) progress * (float) width, (float) height);
    }
    else if (width > 0 && height > 0)
    {
        // Moving stripes: one pixel to the left every 15 ms, repeating every
        // stripeWidth pixels. A bar without height has no stripes (their width
        // would be 0), nor one without width (no texture image of width 0).
        const int stripeWidth = 2 * height;
        const juce::uint32 now = millisecondCounter ? millisecondCounter() : Time::getMillisecondCounter();
        // The remainder is taken unsigned and only then cast, so it stays within 0 to stripeWidth
        // - 1 even when the counter exceeds the int range. With height 20 the stripe width is 40
        // and a cycle lasts 600 ms; at 3150 ms, 210 % 40 gives position 10.
        const auto position = (int) ((now / 15u) % (juce::uint32) stripeWidth);

        Path stripes;

        // Each stripe fills half a period and leans: at height 20 its top runs from x to x + 20,
        // its bottom from x - 20 to x. The loop goes one period past the width because a stripe
        // whose top starts beyond the right edge still reaches back into the bar at the bottom.
        for (float x = (float) -position; x < (float) (width + stripeWidth); x += (float) stripeWidth)
            stripes.addQuadrilateral (x, 0.0f,
                                      x + (float) stripeWidth * 0.5f, 0.0f,
                                      x, (float) height,
                                      x - (float) stripeWidth * 0.5f, (float) height);

        Image texture (Image::ARGB, width, height, true);
        {
            // The inner scope ends this Graphics before the image is used as a fill, so that its
            // drawing is complete by then.
            Graphics tg (texture);
            tg.fillAll (progressFill);
        }

        g.setTiledImageFill (texture, 0, 0, 0.85f);
        g.fillPath (stripes);
    }

    if (textToShow.isNotEmpty())
    {
        g.setColour (progressText);
        g.setFont (g.getCurrentFont().withHeight ((float) height * 0.6f));
        g.drawFittedText (textToShow, 0, 0, width, height, Justification::centred, 0);
    }
}

//==============================================================================
void ov_LookAndFeel::drawDocumentWindowTitleBar (DocumentWindow& window, Graphics& g,
                                                 int w, int h, int titleSpaceX, int titleSpaceW,
                                                 const Image* icon, bool drawTitleTextOnLeft)
{
    g.fillAll (titleBar);

    const bool isActive = window.isActiveWindow();

    const Font font (Font::getDefaultSansSerifFontName(), (float) h * 0.65f, Font::bold);
    g.setFont (font);

    int textW = font.getStringWidth (window.getName());
    int iconW = 0;
    int iconH = 0;

    if (icon != nullptr)
    {
        iconH = (int) font.getHeight();
        // Keeps the icon's proportions and adds 4 pixels of spacing. A 64 x 32 icon at iconH 16
        // gets 64 * 16 / 32 + 4 = 36.
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }

    // From here until the icon is drawn, textW covers icon and title together, so they are placed
    // as one block.
    textW = jmin (titleSpaceW, textW + iconW);
    // Centred on the whole window, not on the title space, then pushed back if it runs over the
    // right end. With w = 400, a space of 300 from 10 and a block of 280, textX starts at 60,
    // would end at 340, and is moved to 310 - 280 = 30.
    int textX = drawTitleTextOnLeft ? titleSpaceX
                                    : jmax (titleSpaceX, (w - textW) / 2);

    if (textX + textW > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textW;

    if (icon != nullptr)
    {
        g.setOpacity (isActive ? 1.0f : 0.6f);
        g.drawImageWithin (*icon, textX, (h - iconH) / 2, iconW, iconH,
                           RectanglePlacement::centred, false);
        textX += iconW;
        textW -= iconW;
    }

    // Nothing in the constructor above sets this id, and findColour asserts for an id that is in
    // no table, hence the check first. Without an entry the title contrasts with the window's own
    // background colour, more weakly when inactive.
    if (window.isColourSpecified (DocumentWindow::textColourId) || isColourSpecified (DocumentWindow::textColourId))
        g.setColour (window.findColour (DocumentWindow::textColourId));
    else
        g.setColour (window.getBackgroundColour().contrasting (isActive ? 0.7f : 0.4f));

    g.drawText (window.getName(), textX, 0, textW, h, Justification::centredLeft, true);
}

Button* ov_LookAndFeel::createDocumentWindowButton (int buttonType)
{
    // Only proportions matter here, since paintButton scales each symbol to its box. The button
    // keeps copies, so this local path may go out of scope.
    Path shape;

    if (buttonType == DocumentWindow::closeButton)
    {
        shape.addLineSegment (Line<float> (0.0f, 0.0f, 1.0f, 1.0f), 0.35f);
        shape.addLineSegment (Line<float> (1.0f, 0.0f, 0.0f, 1.0f), 0.35f);

        return new GlassWindowButton ("close", shape, shape);
    }

    if (buttonType == DocumentWindow::minimiseButton)
    {
        shape.addLineSegment (Line<float> (0.0f, 0.5f, 1.0f, 0.5f), 0.25f);

        return new GlassWindowButton ("minimise", shape, shape);
    }

    if (buttonType == DocumentWindow::maximiseButton)
    {
        shape.addLineSegment (Line<float> (0.5f, 0.0f, 0.5f, 1.0f), 0.25f);
        shape.addLineSegment (Line<float> (0.0f, 0.5f, 1.0f, 0.5f), 0.25f);

        // Full-screen mark: a frame corner open toward the lower right and an
        // overlapping box, as a band 30 units wide.
        Path fullScreen;
        fullScreen.startNewSubPath (45.0f, 100.0f);
        fullScreen.lineTo (0.0f, 100.0f);
        fullScreen.lineTo (0.0f, 0.0f);
        fullScreen.lineTo (100.0f, 0.0f);
        fullScreen.lineTo (100.0f, 45.0f);
        fullScreen.addRectangle (45.0f, 45.0f, 100.0f, 100.0f);
        // paintButton only fills paths, so the line has to become the outline of a band;
        // unstroked, the frame and box would fill as solid areas. Source and destination may be
        // the same path here. The result spans -15 to 160, that is 175 units, so in a 14-pixel box
        // the band is about 2.4 pixels wide.
        PathStrokeType (30.0f).createStrokedPath (fullScreen, fullScreen);

        return new GlassWindowButton ("maximise", shape, fullScreen);
    }

    return nullptr;
}
