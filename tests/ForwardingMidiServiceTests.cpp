// The base of the MIDI service's decorators passes every call on. In
// fwtests, in process.

#include <gtest/gtest.h>

#include "midi/ForwardingMidiService.h"

namespace
{
    /** Answers every call of the seam with a value of its own and notes the call. */
    struct Answering final : midi::MidiService
    {
        struct Input final : midi::InputPort
        {
            juce::String getName() const override { return "in"; }
            void start() override {}
            void stop() override {}
        };

        struct Output final : midi::OutputPort
        {
            bool sendMessageNow (const juce::MidiMessage&) override { return true; }
        };

        // The comma operator runs note() first and then returns the value to its right, which lets
        // one return statement both log the call and answer it. The methods below use the same
        // form.
        juce::StringArray getInputNames() override { return note ("getInputNames"), juce::StringArray { "in A" }; }
        juce::StringArray getOutputNames() override { return note ("getOutputNames"), juce::StringArray { "out A" }; }
        juce::String getUnavailableReason() override { return note ("getUnavailableReason"), "no system"; }
        // Both names go into the note in the order received, so a decorator that swapped them
        // would leave "areListed out A in A" behind.
        bool areListed (const juce::String& i, const juce::String& o) override { return note ("areListed " + i + " " + o), true; }
        int getInputStartMilliseconds() override { return note ("getInputStartMilliseconds"), 42; }
        // Runs the prompt at once instead of storing it, so the test can tell that the very
        // function it passed in has arrived. An empty prompt is noted but not called, as calling
        // an empty std::function throws.
        void setListChangePrompt (std::function<void()> prompt) override
        {
            note ("setListChangePrompt");
            if (prompt)
                prompt();
        }
        juce::StringArray describeSystem() override { return note ("describeSystem"), juce::StringArray { "stack" }; }
        juce::String describeInput (int p) override { return note ("describeInput " + juce::String (p)), "input details"; }
        juce::String describeOutput (int p) override { return note ("describeOutput " + juce::String (p)), "output details"; }
        juce::String getInputDevice (int p) override { return note ("getInputDevice " + juce::String (p)), "device of input"; }
        juce::String getOutputDevice (int p) override { return note ("getOutputDevice " + juce::String (p)), "device of output"; }
        std::unique_ptr<midi::InputPort> openInput (int p, juce::MidiInputCallback* cb) override
        {
            // Notes only whether a callback came along, not which one; a decorator that dropped it
            // would lose the " with callback" ending.
            note ("openInput " + juce::String (p) + (cb != nullptr ? " with callback" : ""));
            return std::make_unique<Input>();
        }
        std::unique_ptr<midi::OutputPort> openOutput (int p) override
        {
            note ("openOutput " + juce::String (p));
            return std::make_unique<Output>();
        }

        void note (const juce::String& call) { calls.add (call); }
        juce::StringArray calls;
    };

    /** A decorator that adds nothing. */
    struct Bare final : midi::ForwardingMidiService
    {
        using ForwardingMidiService::ForwardingMidiService;
    };

    // Exists only to give openInput a callback address that is not null; the ports here deliver no
    // messages.
    struct Ignored final : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override {}
    };
} // namespace

TEST (ForwardingMidiService, passes_every_call_of_the_seam_its_arguments_and_its_answers_on_to_the_service_it_wraps)
{
    // Declared before the decorator that refers to it, so it is destroyed after it.
    Answering inner;
    Bare bare (inner);
    // The calls go through the interface, as a user of the seam would make them, and reach the
    // decorator by virtual dispatch.
    midi::MidiService& service = bare;
    Ignored callback;
    bool prompted = false;

    EXPECT_EQ (service.getInputNames(), juce::StringArray ({ "in A" }));
    EXPECT_EQ (service.getOutputNames(), juce::StringArray ({ "out A" }));
    EXPECT_EQ (service.getUnavailableReason(), "no system");
    EXPECT_TRUE (service.areListed ("in A", "out A"));
    EXPECT_EQ (service.getInputStartMilliseconds(), 42);
    service.setListChangePrompt ([&] { prompted = true; });
    EXPECT_EQ (service.describeSystem(), juce::StringArray ({ "stack" }));
    // The port numbers 3 to 8 all differ, and so do the answers, so a call forwarded to a
    // neighbouring method or with a wrong number shows up in the result or in the notes.
    EXPECT_EQ (service.describeInput (3), "input details");
    EXPECT_EQ (service.describeOutput (4), "output details");
    EXPECT_EQ (service.getInputDevice (5), "device of input");
    EXPECT_EQ (service.getOutputDevice (6), "device of output");
    // The returned port is a temporary and is destroyed at the end of this statement.
    EXPECT_NE (service.openInput (7, &callback), nullptr);
    EXPECT_NE (service.openOutput (8), nullptr);

    EXPECT_TRUE (prompted) << "the prompt reached the wrapped service";
    // Compares the whole log in order, so a call that is missing, repeated or added fails here
    // even if its answer was right. The parentheses around the braced list keep its commas from
    // splitting the macro's arguments.
    EXPECT_EQ (inner.calls, juce::StringArray ({ "getInputNames", "getOutputNames", "getUnavailableReason", "areListed in A out A",
                                                 "getInputStartMilliseconds", "setListChangePrompt", "describeSystem", "describeInput 3",
                                                 "describeOutput 4", "getInputDevice 5", "getOutputDevice 6", "openInput 7 with callback",
                                                 "openOutput 8" }));
}
