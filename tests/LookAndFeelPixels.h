#pragma once

// Helpers of the look-and-feel tests: paint into an image, read pixels back.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>

namespace lnf_testing
{
    /** An ARGB image of the given size, filled with the backdrop (transparent
        unless told) and then painted by the function. */
    inline juce::Image paintImage (int width, int height, const std::function<void (juce::Graphics&)>& paint,
                                   juce::Colour backdrop = juce::Colours::transparentBlack)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (backdrop);
        paint (g);
        return image;
    }

    inline juce::String hex (juce::Colour c)
    {
        return "0x" + juce::String::toHexString ((juce::int64) c.getARGB()).paddedLeft ('0', 8);
    }

    /** Each channel (alpha included) within the tolerance. */
    inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
    {
        const auto close = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };

        if (close (actual.getAlpha(), expected.getAlpha()) && close (actual.getRed(), expected.getRed())
            && close (actual.getGreen(), expected.getGreen()) && close (actual.getBlue(), expected.getBlue()))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << hex (actual) << " is not " << hex (expected)
                                             << " (within " << tolerance << ")";
    }

    inline ::testing::AssertionResult pixelNear (const juce::Image& image, int x, int y, juce::Colour expected,
                                                 int tolerance = 2)
    {
        auto result = colourNear (image.getPixelAt (x, y), expected, tolerance);

        if (! result)
            result << " at (" << x << ", " << y << ")";

        return result;
    }

    /** The bounds of the pixels that match the predicate; empty when none. */
    inline juce::Rectangle<int> boundsWhere (const juce::Image& image, const std::function<bool (juce::Colour)>& matches)
    {
        juce::Rectangle<int> bounds;
        bool any = false;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (matches (image.getPixelAt (x, y)))
                {
                    const juce::Rectangle<int> pixel (x, y, 1, 1);
                    bounds = any ? bounds.getUnion (pixel) : pixel;
                    any = true;
                }

        return bounds;
    }

    /** The most opaque pixel of the image: on a transparent backdrop, the
        colour in which text or a symbol was drawn. */
    inline juce::Colour strongestPixel (const juce::Image& image)
    {
        juce::Colour strongest = juce::Colours::transparentBlack;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                    strongest = image.getPixelAt (x, y);

        return strongest;
    }

    /** Two colours mixed as an edge pixel covered by `share` of the top one. */
    inline juce::Colour mix (juce::Colour under, juce::Colour over, float share)
    {
        return under.interpolatedWith (over, share);
    }
} // namespace lnf_testing
