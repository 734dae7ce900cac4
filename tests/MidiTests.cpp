// The port layer (midi::Midi) over a scripted MIDI service: how it pairs
// ports, finds the pedal by its identity reply and hands replies on. In
// fwtests, on the driven clock.

#include "midi/Midi.h"
#include "support/FakeMidi.h"

#include <gtest/gtest.h>

using testing_support::arrayOf;
using testing_support::Bytes;
using testing_support::bytesOf;
using testing_support::FakeDevices;
using testing_support::FakeMidiDevice;
using testing_support::ManualClock;

namespace
{
    constexpr juce::uint16 pedalId = 0x0039;
    const juce::String bootName ("Halden55 boot");

    const Bytes identityRequest { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x00, 0xf7 };
    const Bytes longIdentityRequest { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x00, 0x00, 0x66, 0x77, 0xf7 };
    const Bytes versionRequestData { 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x03 };
    const Bytes versionRequest { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x03, 0xf7 };

    const Bytes versionReply { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x03, 0x00, 0x01, 0x30, 0x02, 0x10, 0xf7 };
    const Bytes versionReplyData (versionReply.begin() + 1, versionReply.end() - 1);
    const Bytes otherReply { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x55, 0x01, 0xf7 };
    const Bytes otherReplyData (otherReply.begin() + 1, otherReply.end() - 1);

    const Bytes eraseDone { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x53, 0xf7 };
    const Bytes packageAck { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x54, 0xf7 };

    std::vector<double> timesOf (const FakeMidiDevice& device)
    {
        std::vector<double> times;
        for (const auto& r : device.received)
            times.push_back (r.time);
        return times;
    }

    // Each device's ports name it ("socket 1", "socket 2"...), as a USB device's path does.
    sim::VirtualMidiService::Options namingDevices()
    {
        auto options = FakeDevices::portLayerOptions();
        options.deviceTexts = true;
        return options;
    }

    juce::String nameOf (midi::Midi& midi)
    {
        juce::String name ("untouched");
        midi.getDeviceName (name);
        return name;
    }
} // namespace

class MidiLayer : public ::testing::Test
{
protected:
    /** A pedal in boot mode that answers identity requests at once, opened. */
    FakeMidiDevice& openPedal()
    {
        auto& pedal = devices.addDevice (bootName);
        pedal.answerIdentity (pedalId);
        EXPECT_TRUE (midi->openMidiDevice (pedalId));
        service.clearPortLog();
        clock.forgetSleeps();
        pedal.received.clear();
        return pedal;
    }

    /** Makes the device answer each version request with these messages, after their delays. */
    static void answerVersionRequests (FakeMidiDevice& device, std::vector<std::pair<double, Bytes>> answers)
    {
        device.onReceive = [&device, answers] (const Bytes& m) {
            if (m == versionRequest)
                for (const auto& [delay, bytes] : answers)
                    device.send (bytes, delay);
        };
    }

    ManualClock clock { ManualClock::CodeUnderTest::onDriver };
    FakeDevices devices { clock };
    sim::VirtualMidiService& service = devices.service;
    std::unique_ptr<midi::Midi> midi = std::make_unique<midi::Midi> (service, clock);
};

TEST_F (MidiLayer, asks_every_equally_named_pair_at_once_and_tells_outputs_of_one_name_apart_by_what_answers)
{
    auto& synth = devices.addDevice (bootName); // a synth that happens to share the name, listed first
    auto& mixer = devices.addDevice ("Mixer");
    auto& pedal = devices.addDevice (bootName);
    pedal.answerIdentity (pedalId);

    ASSERT_TRUE (midi->openMidiDevice (pedalId));

    // One window for every pair: each output is asked once, at the same time.
    // The pedal's input answered, but two outputs bear its name: each is
    // asked alone (the synth's for a whole window), and the pedal's, which
    // answers at once, is asked a second time to be sure.
    EXPECT_EQ (clock.sleeps(), std::vector<int> { 300 });
    EXPECT_EQ (timesOf (synth), (std::vector<double> { 0, 300 }));
    EXPECT_EQ (timesOf (mixer), (std::vector<double> { 0 }));
    EXPECT_EQ (timesOf (pedal), (std::vector<double> { 0, 600, 600 }));
    for (const auto& r : pedal.received)
        EXPECT_EQ (r.bytes, identityRequest);
    EXPECT_EQ (nameOf (*midi), bootName);

    // The pair kept open is the pedal's own.
    EXPECT_TRUE (midi->sendSysEx (arrayOf (versionRequest)));
    EXPECT_EQ (pedal.received.back().bytes, versionRequest);
    EXPECT_EQ (synth.received.size(), 2u);
    const auto log = service.getPortLog();
    EXPECT_FALSE (log.contains ("open out 1 Mixer") && ! log.contains ("close out Mixer"));
}

TEST_F (MidiLayer, pairs_an_input_only_with_the_output_of_its_own_device_where_the_service_names_devices)
{
    // Two units of one name; the outputs listed the other way round.
    FakeDevices sockets { clock, namingDevices() };
    midi::Midi layer (sockets.service, clock);
    auto& synth = sockets.addDevice (bootName);
    auto& pedal = sockets.addDevice (bootName);
    sockets.service.moveOutputToEnd (synth);
    synth.answerIdentity (0x0040); // answers, but for another MIDI id
    pedal.answerIdentity (pedalId);

    ASSERT_TRUE (layer.openMidiDevice (pedalId));

    // Each input has one output of its device: one window, no output asked alone.
    EXPECT_EQ (clock.sleeps(), std::vector<int> { 300 });
    EXPECT_EQ (timesOf (synth), (std::vector<double> { 0 }));
    EXPECT_EQ (timesOf (pedal), (std::vector<double> { 0 }));
    EXPECT_TRUE (layer.sendSysEx (arrayOf (versionRequest)));
    EXPECT_EQ (pedal.received.back().bytes, versionRequest);
    EXPECT_EQ (synth.received.size(), 1u);
}

TEST_F (MidiLayer, takes_the_first_answering_input_even_when_another_output_is_listed_first)
{
    auto& first = devices.addDevice ("First");
    auto& second = devices.addDevice ("Second");
    service.moveOutputToEnd (first); // inputs: First, Second; outputs: Second, First
    first.answerIdentity (pedalId);
    second.answerIdentity (pedalId);

    ASSERT_TRUE (midi->openMidiDevice (pedalId));

    EXPECT_EQ (nameOf (*midi), "First");
    EXPECT_EQ (clock.sleeps(), std::vector<int> { 300 });
    ASSERT_EQ (second.received.size(), 1u) << "asked with the others, then let go";
    EXPECT_TRUE (midi->sendSysEx (arrayOf (versionRequest)));
    EXPECT_EQ (first.received.back().bytes, versionRequest);
    EXPECT_EQ (second.received.size(), 1u);
}

TEST_F (MidiLayer, pairs_ports_of_different_names_by_what_answers_in_every_naming_style)
{
    struct Style
    {
        const char* what;
        juce::String synthIn, synthOut, pedalIn, pedalOut;
    };
    const Style styles[] {
        { "names differ", "Orbit Synth", "Orbit Synth Out", bootName, bootName + " Out" },
        { "Windows MIDI Services", "Orbit Synth _ KEYBOARD", "Orbit Synth", bootName + " _ MIDI IN", bootName },
        { "numbered", "MIDIIN2 (Orbit Synth)", "MIDIOUT2 (Orbit Synth)", "MIDIIN2 (" + bootName + ")", "MIDIOUT2 (" + bootName + ")" },
        { "letter case", "orbit synth", "Orbit Synth", bootName, "halden55 boot" },
    };

    for (const auto& style : styles)
    {
        SCOPED_TRACE (style.what);
        ManualClock styleClock { ManualClock::CodeUnderTest::onDriver };
        FakeDevices ports (styleClock);
        auto& synth = ports.addDevice (style.synthIn, style.synthOut);
        auto& pedal = ports.addDevice (style.pedalIn, style.pedalOut);
        pedal.answerIdentity (pedalId);
        midi::Midi m (ports.service, styleClock);

        ASSERT_TRUE (m.openMidiDevice (pedalId));

        // The name shown, and read by the "boot" rule, is the input's.
        EXPECT_EQ (nameOf (m), style.pedalIn);
        // The probe: the synth's output for a whole window, the pedal's twice.
        EXPECT_EQ (timesOf (synth), std::vector<double> { 0 });
        EXPECT_EQ (timesOf (pedal), (std::vector<double> { 300, 300 }));

        EXPECT_TRUE (m.sendSysEx (arrayOf (versionRequest)));
        EXPECT_EQ (pedal.received.back().bytes, versionRequest);
        EXPECT_EQ (synth.received.size(), 1u);
        EXPECT_TRUE (m.isDeviceListed());
        pedal.withdraw();
        EXPECT_FALSE (m.isDeviceListed());
    }
}

TEST_F (MidiLayer, never_pairs_two_devices_when_a_late_reply_comes_during_the_next_outputs_window)
{
    // A device that answers 400 ms late, then a silent one: the late reply
    // arrives while the silent device's output is asked, and must not make
    // the late device's input that output's partner.
    auto& late = devices.addDevice (bootName + " in", bootName + " out");
    auto& quiet = devices.addDevice ("Quiet in", "Quiet out");
    late.answerIdentity (pedalId, 400);

    EXPECT_FALSE (midi->openMidiDevice (pedalId));

    EXPECT_EQ (nameOf (*midi), "");
    EXPECT_EQ (timesOf (late), std::vector<double> { 0 });
    EXPECT_EQ (timesOf (quiet), (std::vector<double> { 300, 400 })) << "asked again, and silent again";
    EXPECT_FALSE (midi->sendSysEx (arrayOf (versionRequest)));
}

TEST_F (MidiLayer, gives_up_at_once_and_sends_nothing_without_ports)
{
    EXPECT_FALSE (midi->openMidiDevice (0x0102));

    EXPECT_EQ (clock.now(), 0.0);
    EXPECT_TRUE (clock.sleeps().empty());
    EXPECT_TRUE (service.getPortLog().isEmpty());
    EXPECT_EQ (nameOf (*midi), "");
    EXPECT_EQ (midi->getMidiIdHigh(), 0x01);
    EXPECT_EQ (midi->getMidiIdLow(), 0x02);
}

TEST_F (MidiLayer, says_why_when_there_is_no_midi_system_and_touches_no_port)
{
    devices.addDevice (bootName).answerIdentity (pedalId);
    service.setUnavailableReason ("No MIDI system: because");

    EXPECT_FALSE (midi->openMidiDevice (pedalId));
    EXPECT_EQ (midi->describeNotFound(), "No MIDI system: because");
    EXPECT_TRUE (service.getPortLog().isEmpty());

    // A system that comes up later is seen at the next search.
    service.setUnavailableReason ({});
    EXPECT_TRUE (midi->openMidiDevice (pedalId));
}

TEST_F (MidiLayer, counts_only_a_proper_identity_reply_within_300_ms)
{
    struct Case
    {
        const char* what;
        double delay;
        Bytes reply;
        bool found;
    };

    const Bytes identityReply { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x01, 0xf7 };
    const Case cases[] {
        { "at once", 0, identityReply, true },
        { "just in time", 299, identityReply, true },
        { "at 300 ms", 300, identityReply, false },
        { "at 400 ms", 400, identityReply, false },
        { "foreign maker", 0, { 0xf0, 0x00, 0x6e, 0x2b, 0x00, 0x39, 0x01, 0xf7 }, false },
        { "other MIDI id", 0, { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x3a, 0x01, 0xf7 }, false },
        { "five data bytes", 0, { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0xf7 }, false },
        { "a reply, not an identity reply", 0, versionReply, false },
    };

    for (const auto& c : cases)
    {
        FakeDevices one (clock);
        auto& pedal = one.addDevice (bootName);
        pedal.answerIdentity (pedalId, c.delay, c.reply);
        midi::Midi m (one.service, clock);

        EXPECT_EQ (m.openMidiDevice (pedalId), c.found) << c.what;
        EXPECT_EQ (nameOf (m), c.found ? bootName : juce::String()) << c.what;
        EXPECT_EQ (one.service.getPortLog().contains ("close in " + bootName), ! c.found) << c.what;
        EXPECT_EQ (pedal.received.size(), 1u) << c.what;

        clock.sleep (1000); // a late reply reaches no port and changes nothing
        EXPECT_EQ (nameOf (m), c.found ? bootName : juce::String()) << c.what;
    }
}

TEST_F (MidiLayer, sends_the_long_identity_request_when_built_for_it)
{
    auto& pedal = devices.addDevice (bootName);
    pedal.answerIdentity (pedalId);
    midi = std::make_unique<midi::Midi> (service, clock, midi::Midi::Options().withRequestForm (midi::protocol::RequestForm::longForm));

    EXPECT_TRUE (midi->openMidiDevice (pedalId));
    ASSERT_EQ (pedal.received.size(), 1u);
    EXPECT_EQ (pedal.received[0].bytes, longIdentityRequest);
}

TEST_F (MidiLayer, skips_and_names_the_ports_that_will_not_open)
{
    auto& noInput = devices.addDevice ("A");
    auto& noOutput = devices.addDevice ("B");
    auto& pedal = devices.addDevice (bootName);
    pedal.answerIdentity (pedalId);
    const double forever = 1.0e12;
    service.refuseOpening (noInput, sim::VirtualMidiService::Ports::input, forever);
    service.refuseOpening (noOutput, sim::VirtualMidiService::Ports::output, forever);

    ASSERT_TRUE (midi->openMidiDevice (pedalId));

    const juce::StringArray expected {
        "open in 0 A", "open in 1 B", "start B", "open in 2 " + bootName, "start " + bootName,
        "open out 0 A", "open out 1 B", "open out 2 " + bootName,
        // the others are let go, the pedal's pair stays open
        "stop B", "close in B", "close out A"
    };
    EXPECT_EQ (service.getPortLog(), expected);
    EXPECT_EQ (clock.sleeps(), std::vector<int> { 300 });
    EXPECT_TRUE (midi->metPortInUse());

    // Without the pedal the device line names them.
    pedal.withdraw();
    EXPECT_FALSE (midi->openMidiDevice (pedalId));
    EXPECT_EQ (midi->describeNotFound(), "Not found: MIDI ports 'A', 'B' are in use by another program; close that program to update");
    service.refuseOpening (noOutput, sim::VirtualMidiService::Ports::output, 0.0);
    EXPECT_FALSE (midi->openMidiDevice (pedalId));
    EXPECT_EQ (midi->describeNotFound(), "Not found: MIDI port 'A' is in use by another program; close that program to update");
    service.refuseOpening (noInput, sim::VirtualMidiService::Ports::input, 0.0);
    EXPECT_FALSE (midi->openMidiDevice (pedalId));
    EXPECT_EQ (midi->describeNotFound(), "Not found");
    EXPECT_FALSE (midi->metPortInUse());
}

TEST_F (MidiLayer, finds_the_pedal_again_after_it_withdrew_its_ports_while_they_were_open)
{
    auto& pedal = openPedal();
    pedal.withdraw();

    // Held ports of a vanished device: sends are handed over and go nowhere.
    EXPECT_TRUE (midi->sendSysEx (arrayOf (versionRequest)));
    juce::Array<juce::uint8> reply { 0x42 };
    EXPECT_FALSE (midi->sendAndReceive (arrayOf (versionRequestData), reply, 20));
    EXPECT_EQ (bytesOf (reply), Bytes { 0x42 });
    EXPECT_TRUE (pedal.received.empty());

    midi->closeMidiDevice();
    EXPECT_EQ (nameOf (*midi), "");
    EXPECT_FALSE (midi->openMidiDevice (pedalId));

    pedal.publish();
    EXPECT_TRUE (midi->openMidiDevice (pedalId));
    EXPECT_EQ (nameOf (*midi), bootName);
}

TEST_F (MidiLayer, loses_a_reply_that_was_on_its_way_when_the_pedal_withdrew)
{
    auto& pedal = openPedal();
    answerVersionRequests (pedal, { { 50, versionReply } });
    pedal.onReceive (versionRequest); // the reply is due in 50 ms
    pedal.withdraw();
    pedal.publish();

    juce::Array<juce::uint8> reply;
    EXPECT_FALSE (midi->sendAndReceive (arrayOf (versionRequestData), reply, 20));
}

TEST_F (MidiLayer, waits_for_a_reply_up_to_the_given_number_of_10_ms_pauses)
{
    struct Case
    {
        double replyDelay;
        bool received;
        double returnedAt;
    };

    // The reply is due this long after the request; the look follows each pause.
    const Case cases[] {
        { 0, true, 10 },
        { 145, true, 150 },
        { 199, true, 200 },
        { 200, false, 200 },
        { 1000, false, 200 },
    };

    auto& pedal = openPedal();

    for (const auto& c : cases)
    {
        answerVersionRequests (pedal, { { c.replyDelay, versionReply } });
        clock.forgetSleeps();
        juce::Array<juce::uint8> reply { 0x42 };
        const double start = clock.now();

        EXPECT_EQ (midi->sendAndReceive (arrayOf (versionRequestData), reply, 20), c.received) << c.replyDelay;

        EXPECT_EQ (clock.now() - start, c.returnedAt) << c.replyDelay;
        EXPECT_EQ (clock.sleeps(), std::vector<int> ((size_t) (c.returnedAt / 10), 10)) << c.replyDelay;
        EXPECT_EQ (bytesOf (reply), c.received ? versionReplyData : Bytes { 0x42 }) << c.replyDelay;
        EXPECT_EQ (pedal.received.back().bytes, versionRequest);
        clock.sleep (1000); // lets a late reply go by
    }
}

TEST_F (MidiLayer, hands_over_replies_that_came_together_concatenated_and_nothing_else)
{
    auto& pedal = openPedal();
    answerVersionRequests (pedal, {
                                      { 2, versionReply },
                                      { 3, { 0xf0, 0x00, 0x6e, 0x2b, 0x00, 0x39, 0x03, 0x11, 0xf7 } }, // another maker
                                      { 4, packageAck },
                                      { 5, otherReply },
                                  });

    juce::Array<juce::uint8> reply;
    ASSERT_TRUE (midi->sendAndReceive (arrayOf (versionRequestData), reply, 20));

    Bytes expected = versionReplyData;
    expected.insert (expected.end(), otherReplyData.begin(), otherReplyData.end());
    EXPECT_EQ (bytesOf (reply), expected);
}

TEST_F (MidiLayer, empties_the_reply_buffer_before_each_request)
{
    auto& pedal = openPedal();
    pedal.send (otherReply); // unasked for
    clock.advance (0);

    answerVersionRequests (pedal, {});
    juce::Array<juce::uint8> reply;
    EXPECT_FALSE (midi->sendAndReceive (arrayOf (versionRequestData), reply, 20));
    EXPECT_TRUE (reply.isEmpty());

    pedal.send (otherReply);
    clock.advance (0);
    answerVersionRequests (pedal, { { 5, versionReply } });
    ASSERT_TRUE (midi->sendAndReceive (arrayOf (versionRequestData), reply, 20));
    EXPECT_EQ (bytesOf (reply), versionReplyData);
}

TEST_F (MidiLayer, reports_each_erase_done_notice_once_without_waiting)
{
    auto& pedal = openPedal();
    const double start = clock.now();

    EXPECT_FALSE (midi->isEraseDone());
    pedal.send (eraseDone);
    pedal.send (eraseDone);
    pedal.send ({ 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x3a, 0x53, 0xf7 }); // another MIDI id
    clock.advance (0);

    EXPECT_TRUE (midi->isEraseDone());
    EXPECT_FALSE (midi->isEraseDone());
    EXPECT_EQ (clock.now(), start);
    EXPECT_TRUE (clock.sleeps().empty());
}

TEST_F (MidiLayer, consumes_each_package_acknowledgement_once_waiting_up_to_the_time_out)
{
    auto& pedal = openPedal();

    // One that came before the call counts at once, and is consumed.
    pedal.send (packageAck);
    clock.advance (0);
    double start = clock.now();
    EXPECT_TRUE (midi->waitForPackageAck (1500));
    EXPECT_EQ (clock.now(), start);

    EXPECT_FALSE (midi->waitForPackageAck (1500));
    EXPECT_EQ (clock.now(), start + 1500);

    start = clock.now();
    pedal.send (packageAck, 700);
    EXPECT_TRUE (midi->waitForPackageAck (1500));
    EXPECT_EQ (clock.now(), start + 700);

    // A notice stays pending across closing and opening the ports.
    pedal.send (packageAck);
    clock.advance (0);
    midi->closeMidiDevice();
    EXPECT_TRUE (midi->waitForPackageAck (0));
}

TEST_F (MidiLayer, frames_only_what_does_not_begin_with_F0)
{
    struct Case
    {
        const char* what;
        Bytes given;
        Bytes sent;
    };

    Bytes package { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x52, 0x00 };
    package.resize (598, 0x7f);
    package.push_back (0xf7);

    const Case cases[] {
        { "first firmware message", { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x51, 0x01, 0xf7 }, { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x51, 0x01, 0xf7 } },
        { "599-byte package", package, package },
        { "request data", { 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x03 }, { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x03, 0xf7 } },
        { "nothing", {}, { 0xf0, 0xf7 } },
    };

    auto& pedal = openPedal();

    for (const auto& c : cases)
    {
        EXPECT_TRUE (midi->sendSysEx (arrayOf (c.given))) << c.what;
        ASSERT_FALSE (pedal.received.empty());
        EXPECT_EQ (pedal.received.back().bytes, c.sent) << c.what;
    }
}

TEST_F (MidiLayer, sends_nothing_while_closed)
{
    auto& pedal = openPedal();
    midi->closeMidiDevice();

    juce::Array<juce::uint8> reply { 0x42 };
    EXPECT_FALSE (midi->sendSysEx (arrayOf (versionRequest)));
    EXPECT_FALSE (midi->sendAndReceive (arrayOf (versionRequestData), reply, 20));

    EXPECT_EQ (bytesOf (reply), Bytes { 0x42 });
    EXPECT_TRUE (pedal.received.empty());
    EXPECT_TRUE (clock.sleeps().empty());
    EXPECT_EQ (nameOf (*midi), "");

    const juce::StringArray closed { "stop " + bootName, "close in " + bootName, "close out " + bootName };
    EXPECT_EQ (service.getPortLog(), closed);
}

TEST_F (MidiLayer, closes_its_ports_before_it_goes)
{
    auto& pedal = openPedal();
    midi.reset();

    const juce::StringArray closed { "stop " + bootName, "close in " + bootName, "close out " + bootName };
    EXPECT_EQ (service.getPortLog(), closed);

    pedal.send (versionReply); // reaches no one
    clock.advance (0);
}

TEST_F (MidiLayer, lets_go_of_the_pair_it_held_before_asking_again)
{
    auto& pedal = openPedal();

    ASSERT_TRUE (midi->openMidiDevice (pedalId));

    const juce::StringArray expected {
        "stop " + bootName, "close in " + bootName, "close out " + bootName,
        "open in 0 " + bootName, "start " + bootName, "open out 0 " + bootName
    };
    EXPECT_EQ (service.getPortLog(), expected);
    EXPECT_EQ (pedal.received.back().bytes, identityRequest);
}

TEST_F (MidiLayer, writes_a_searchs_listing_to_the_log_only_when_the_port_lists_changed_and_sees_the_change_without_opening_a_port)
{
    juce::StringArray logged;
    midi->setSearchLog ([&] (const juce::String& line) { logged.add (line); });
    auto& pedal = devices.addDevice (bootName);
    pedal.answerIdentity (pedalId);

    ASSERT_TRUE (midi->openMidiDevice (pedalId));
    EXPECT_EQ (logged.joinIntoString ("; "), "search: Halden55 boot: the pedal, in boot mode (ready to update)");
    EXPECT_FALSE (midi->havePortListsChanged());

    // Asked again on the same lists: nothing new to write.
    ASSERT_TRUE (midi->openMidiDevice (pedalId));
    EXPECT_EQ (logged.size(), 1);

    devices.addDevice ("Orbit Synth");
    service.clearPortLog();
    EXPECT_TRUE (midi->havePortListsChanged());
    EXPECT_TRUE (service.getPortLog().isEmpty()) << service.getPortLog().joinIntoString ("; ");
    ASSERT_TRUE (midi->openMidiDevice (pedalId));
    EXPECT_EQ (logged.size(), 2);
}

TEST_F (MidiLayer, says_which_of_two_pedals_in_boot_mode_will_be_updated_by_its_port_name_or_else_by_the_order_they_were_plugged_in)
{
    struct Case
    {
        juce::String first, second, said;
    };
    const std::vector<Case> cases {
        { "MIDIIN2 (Halden55 boot)", "MIDIIN3 (Halden55 boot)", "2 pedals in boot mode: 'MIDIIN2 (Halden55 boot)' will be updated; unplug the other to be sure" },
        { bootName, bootName, "2 pedals in boot mode: the one plugged in first will be updated; unplug the other to be sure" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.first);
        ManualClock caseClock { ManualClock::CodeUnderTest::onDriver };
        FakeDevices caseDevices { caseClock, namingDevices() };
        midi::Midi layer (caseDevices.service, caseClock);
        auto& first = caseDevices.addDevice (c.first);
        auto& second = caseDevices.addDevice (c.second);
        first.answerIdentity (pedalId);
        second.answerIdentity (pedalId);

        ASSERT_TRUE (layer.openMidiDevice (pedalId));
        EXPECT_EQ (layer.describePedalsFound(), c.said);
        EXPECT_TRUE (layer.sendSysEx (arrayOf (versionRequest)));
        EXPECT_EQ (first.received.back().bytes, versionRequest) << "the one named is the one open";
    }
}
