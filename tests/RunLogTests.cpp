// The --log run log: lines from every thread, in order, on the run's clock; a
// file that cannot be opened; what the tracing MIDI service writes to it. In
// fwtests.

#include <gtest/gtest.h>

#include "midi/TracingMidiService.h"
#include "runtime/RunLog.h"
#include "support/ManualClock.h"

#include <thread>

TEST (RunLog, appends_every_line_from_every_thread_stamped_with_the_runs_clock_in_the_order_kept)
{
    juce::TemporaryFile file (".log");
    // An existing line shows that the log appends to its file and does not replace it.
    ASSERT_TRUE (file.getFile().replaceWithText ("an earlier run\n"));

    testing_support::ManualClock clock;
    {
        // The inner scope destroys the log before the file is read back.
        runtime::RunLog log (file.getFile(), clock);
        ASSERT_TRUE (log.openedOk());

        // Moved once, before the first line, so each line of this run carries the same 1234.500.
        clock.advance (1234.5);
        log.add ("first");
        std::thread other ([&log] {
                               for (int i = 0; i < 100; ++i)
                                   log.add ("from another thread " + juce::String (i)); });
        // The thread must be finished before the last line is added, otherwise the order checked
        // below would be left to chance.
        other.join();
        log.add ("last");
    }

    juce::StringArray lines;
    lines.addLines (file.getFile().loadFileAsString().trimEnd());
    // The earlier line, then "first", the thread's 100 lines and "last".
    ASSERT_EQ (lines.size(), 1 + 102);
    EXPECT_EQ (lines[0], "an earlier run");
    // "YYYY-MM-DD hh:mm:ss.mmm", then the clock's milliseconds, then the text.
    EXPECT_TRUE (lines[1].matchesWildcard ("20*-*-* *:*:*.*     1234.500 first", false)) << lines[1];
    // The date and time take 23 characters and five spaces of padding follow, so the clock's value
    // starts at index 28.
    EXPECT_EQ (lines[1].indexOf ("1234.500"), 28) << "a fixed-width date and time";
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (lines[2 + i].endsWith (" from another thread " + juce::String (i))) << lines[2 + i];
    EXPECT_TRUE (lines[102].endsWith ("1234.500 last")) << lines[102];
}

TEST (RunLog, says_so_when_its_file_cannot_be_opened)
{
    testing_support::ManualClock clock;
    runtime::RunLog log (juce::File ("/nonexistent-folder/run.log"), clock);
    EXPECT_FALSE (log.openedOk());
    // Adding to a log that did not open must be harmless, since a caller may go on logging without
    // asking openedOk.
    log.add ("goes nowhere"); // and does not crash
}

namespace
{
    /** A MIDI service that describes itself and whose sends fail from the second on. */
    struct DescribedService final : midi::MidiService
    {
        struct Input final : midi::InputPort
        {
            juce::String getName() const override { return "Halden55 boot"; }
            void start() override {}
            void stop() override {}
        };

        struct Output final : midi::OutputPort
        {
            // The counter goes up before the comparison: the first send gives 1 and succeeds, the
            // second gives 2 and fails, as do those after it.
            bool sendMessageNow (const juce::MidiMessage&) override { return ++sends < 2; }
            juce::String describeLastFailure() const override { return "midiOutLongMsg: MIDIERR_NODEVICE"; }
            int sends = 0;
        };

        juce::StringArray getInputNames() override { return { "Halden55 boot" }; }
        juce::StringArray getOutputNames() override { return { "Halden55 boot" }; }
        juce::StringArray describeSystem() override { return { "MIDI stack: legacy WinMM", "listing the MIDI ports took 2.0 ms" }; }
        juce::String describeInput (int) override { return "WinMM input 3: manufacturer id 1"; }
        juce::String describeOutput (int) override { return "WinMM output 4: manufacturer id 1"; }
        // The index and the callback are ignored. Each call makes a new port owned by the caller,
        // so each output counts its sends from zero.
        std::unique_ptr<midi::InputPort> openInput (int, juce::MidiInputCallback*) override { return std::make_unique<Input>(); }
        std::unique_ptr<midi::OutputPort> openOutput (int) override { return std::make_unique<Output>(); }
    };
} // namespace

TEST (RunLog, names_the_midi_stack_each_opened_ports_driver_and_a_send_that_failed_and_how)
{
    juce::TemporaryFile file (".log");
    testing_support::ManualClock clock;
    DescribedService service;
    {
        // Locals are destroyed in reverse order: output, input, the tracing service, then the log.
        // The log must outlive the ports, because closing the input still writes a line, the last
        // one expected below.
        runtime::RunLog log (file.getFile(), clock);
        midi::TracingMidiService traced (service, log);
        // Called for the lines they leave in the log; the names returned are not needed.
        traced.getInputNames();
        traced.getOutputNames();
        auto input = traced.openInput (0, nullptr);
        auto output = traced.openOutput (0);
        // The two messages differ in the command after the id, 51 or 52. The log writes the erase
        // message out in full, but gives a data message just its number and length.
        const juce::uint8 erase[] { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x51, 0x01, 0xF7 };
        const juce::uint8 data[] { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x52, 0x00, 0x01, 0xF7 };
        EXPECT_TRUE (output->sendMessageNow (juce::MidiMessage (erase, (int) sizeof (erase))));
        // The failing send leaves two lines, one for the message and one for the failure with the
        // port's own description. The number is 1 although this is the second send, as the erase
        // message is not counted.
        EXPECT_FALSE (output->sendMessageNow (juce::MidiMessage (data, (int) sizeof (data))));
        // The tracing port must pass the wrapped port's description on to its caller as well as
        // logging it.
        EXPECT_EQ (output->describeLastFailure(), "midiOutLongMsg: MIDIERR_NODEVICE");
    }

    juce::StringArray lines;
    lines.addLines (file.getFile().loadFileAsString().trimEnd());
    // Changes the lines in place. Cutting 23 characters removes the date and time, trimming
    // removes the padding, and the rest is taken after the first space: "1234.500 first" would
    // become "first".
    for (auto& line : lines)
        line = line.substring (23).trimStart().fromFirstOccurrenceOf (" ", false, false); // after the date and the clock
    // The whole list is compared, so an extra line, a missing one or a changed order fails too.
    EXPECT_EQ (lines, juce::StringArray ({ "MIDI stack: legacy WinMM",
                                           "listing the MIDI ports took 2.0 ms",
                                           "MIDI inputs: 'Halden55 boot'",
                                           "MIDI outputs: 'Halden55 boot'",
                                           "opened input 'Halden55 boot' (WinMM input 3: manufacturer id 1)",
                                           "opened output 'Halden55 boot' (WinMM output 4: manufacturer id 1)",
                                           "sent erase message: F0 00 6E 2A 00 39 51 01 F7",
                                           "sent data message 1 (10 bytes)",
                                           "send failed, data message 1 (10 bytes): midiOutLongMsg: MIDIERR_NODEVICE",
                                           "closed input 'Halden55 boot'" }))
        << lines.joinIntoString ("\n");
}
