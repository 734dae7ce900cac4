#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace view
{
    namespace detail
    {
        /** Holds the bar's value ahead of the framework's bar, which keeps a
            reference to it from its construction on. */
        struct ProgressValue
        {
            double value = 0.0;
        };
    } // namespace detail

    /** The update's progress bar: the framework's bar, drawn by the look and
        feel with the share done as "N%" and read by screen readers as the
        framework's is, but set by its owner and repainted only when its value
        changes, because the framework's bar polls on a 30 ms timer while
        visible (its cost on an idle window: docs/BENCHMARKS.md). Only a
        value outside 0 to 1, the moving stripes, animates.

        Message thread only.
    */
    class UpdateProgressBar final : private detail::ProgressValue, public juce::ProgressBar
    {
    public:
        UpdateProgressBar();

        /** Shows a new value: repaints, and tells a screen reader, only when
            it differs from the value shown. */
        void setValue (double newValue);
        double getValue() const { return value; }

    protected:
        void paint (juce::Graphics& g) override;
        /** Starts no timer, unlike the framework's bar. */
        void visibilityChanged() override;

    private:
        /** Stripes move while the value is outside 0 to 1, and only then. */
        void updateAnimation();

        juce::VBlankAttachment stripes;

        JUCE_DECLARE_NON_COPYABLE (UpdateProgressBar)
    };
} // namespace view
