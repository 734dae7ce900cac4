// The virtual MIDI service that the simulator and the in-process tests run
// on: its port lists, delivery on the clock's thread, withdrawn devices and
// long SysEx. In fwtests, on the driven clock.

#include <gtest/gtest.h>

#include "support/ManualClock.h"
#include "sim/VirtualMidiService.h"

#include <mutex>
#include <thread>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    Bytes bytesOf (const juce::MidiMessage& m)
    {
        // Copies the bytes out, so a recorded message can be compared after the original is gone.
        return Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize());
    }

    // The message copies the bytes, so a temporary list may be passed. Its own time stamp stays 0,
    // which lets a test recognise a stamp set by the service.
    juce::MidiMessage messageOf (const Bytes& bytes)
    {
        return juce::MidiMessage (bytes.data(), (int) bytes.size());
    }

    // The size counts the framing bytes: sysex (8) is F0, six times 11, F7. It must be at least 2,
    // or the two ends would fall on the same byte or on none.
    Bytes sysex (int size)
    {
        Bytes b ((size_t) size, 0x11);
        b.front() = 0xF0;
        b.back() = 0xF7;
        return b;
    }

    /** A device that keeps what reaches it. */
    struct RecordingDevice final : public sim::MidiDevice
    {
        void handleMessageFromHost (const juce::MidiMessage& m) override
        {
            // The service decides which thread calls this, so the lists are changed under the
            // lock.
            const std::lock_guard<std::mutex> l (lock);
            received.push_back ({ m.getTimeStamp(), bytesOf (m) });
            threads.push_back (std::this_thread::get_id());
        }

        std::mutex lock;
        std::vector<std::pair<double, Bytes>> received;
        std::vector<std::thread::id> threads;
    };

    /** The host's input callback: what arrives, whole or in pieces, and on
        which thread. */
    struct RecordingCallback final : public juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& m) override
        {
            const std::lock_guard<std::mutex> l (lock);
            // The size in the event tells messages apart, which is why the tests send different
            // lengths where it matters which one arrived.
            events.push_back ("whole " + juce::String (m.getRawDataSize()));
            complete.push_back (bytesOf (m));
            threads.push_back (std::this_thread::get_id());
        }

        void handlePartialSysexMessage (juce::MidiInput*, const juce::uint8*, int numBytes, double) override
        {
            const std::lock_guard<std::mutex> l (lock);
            // Keeps just the length of a piece; the content is checked on the complete message.
            events.push_back ("partial " + juce::String (numBytes));
        }

        // Returns a copy made under the lock, since the clock's thread may add events while the
        // test reads.
        std::vector<juce::String> getEvents()
        {
            const std::lock_guard<std::mutex> l (lock);
            return events;
        }

        std::mutex lock;
        std::vector<juce::String> events;
        std::vector<Bytes> complete;
        std::vector<std::thread::id> threads;
    };

    struct VirtualMidiService : public ::testing::Test
    {
        // Comes before the service, which is built on it and must be gone before it.
        testing_support::ManualClock clock;
        // A millisecond on the way, as over USB: a message sent is still
        // travelling when the test's next line runs.
        sim::VirtualMidiService service { clock, { false, 1.0 } };
        RecordingDevice device;
        RecordingCallback callback;
    };
} // namespace

TEST_F (VirtualMidiService, lists_port_names_in_order_of_publication_with_inputs_and_outputs_apart)
{
    RecordingDevice synth, other;
    EXPECT_TRUE (service.publishPorts (synth, "Synth", "Synth"));
    EXPECT_TRUE (service.publishPorts (device, "Halden55 boot", "Halden55 boot Out"));
    // A second device under a name already taken is accepted, and both entries are listed; names
    // do not identify a device.
    EXPECT_TRUE (service.publishPorts (other, "Synth", "Synth"));

    EXPECT_EQ (service.getInputNames(), juce::StringArray ("Synth", "Halden55 boot", "Synth"));
    EXPECT_EQ (service.getOutputNames(), juce::StringArray ("Synth", "Halden55 boot Out", "Synth"));

    // A restart takes the pair away and brings it back last in the lists.
    service.withdrawPorts (device);
    EXPECT_EQ (service.getInputNames(), juce::StringArray ("Synth", "Synth"));
    service.publishPorts (device, "Halden55", "Halden55");
    EXPECT_EQ (service.getInputNames(), juce::StringArray ("Synth", "Synth", "Halden55"));

    // Three inputs take positions 0 to 2, so 3 is the first one past the end. A position outside
    // the list gives null.
    EXPECT_EQ (service.openInput (3, &callback), nullptr);
    EXPECT_EQ (service.openOutput (-1), nullptr);
}

TEST_F (VirtualMidiService, names_each_devices_socket_which_stays_across_its_restart_and_keeps_its_place_in_the_lists_where_asked)
{
    struct Case
    {
        // As the cases use them, the third option turns the socket names on and the fourth lets a
        // restarted device keep its place.
        sim::VirtualMidiService::Options options;
        juce::StringArray names, devices; // after the first device's restart
    };
    // The pedal is published first and gets socket 1, the other device socket 2. After the pedal's
    // restart without a kept place the list reads Other, Halden55, and the sockets therefore
    // socket 2, socket 1. With the names turned off both are empty.
    const std::vector<Case> cases {
        { { false, 0.0, true, false }, { "Other", "Halden55" }, { "socket 2", "socket 1" } },
        { { false, 0.0, true, true }, { "Halden55", "Other" }, { "socket 1", "socket 2" } },
        { { false, 0.0, false, true }, { "Halden55", "Other" }, { "", "" } },
    };
    for (const auto& c : cases)
    {
        // Names the case in the report of a failure inside the loop.
        SCOPED_TRACE (c.names.joinIntoString (", ") + ": " + c.devices.joinIntoString (", "));
        sim::VirtualMidiService sockets (clock, c.options);
        RecordingDevice pedal, other;
        sockets.publishPorts (pedal, "Halden55 boot", "Halden55 boot");
        sockets.publishPorts (other, "Other", "Other");
        sockets.withdrawPorts (pedal);
        // The same device returns under another port name, so its socket must follow the device
        // and not the name.
        sockets.publishPorts (pedal, "Halden55", "Halden55");

        EXPECT_EQ (sockets.getInputNames(), c.names);
        EXPECT_EQ (sockets.getOutputNames(), c.names);
        for (int k = 0; k < 2; ++k)
        {
            EXPECT_EQ (sockets.getInputDevice (k), c.devices[k]);
            EXPECT_EQ (sockets.getOutputDevice (k), c.devices[k]);
        }
    }
}

TEST_F (VirtualMidiService, hands_a_sent_message_to_the_device_at_once_stamped_with_the_clock)
{
    service.publishPorts (device, "Pedal", "Pedal");
    service.getInputNames(); // positions refer to the listing last returned
    service.getOutputNames();
    auto output = service.openOutput (0);
    ASSERT_NE (output, nullptr);

    // Moves the clock off 0, so that the stamp of 250 can come from the clock alone and not from
    // the message's own 0.
    clock.advance (250);
    output->sendMessageNow (messageOf ({ 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x00, 0xF7 }));

    ASSERT_EQ (device.received.size(), 1u);
    EXPECT_EQ (device.received[0].first, 250);
    EXPECT_EQ (device.received[0].second, (Bytes { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x00, 0xF7 }));
    // The device has been called on the sender's thread, inside sendMessageNow(), with no advance
    // of the clock. The service's millisecond of delay applies to the way towards the host.
    EXPECT_EQ (device.threads[0], std::this_thread::get_id());
}

TEST_F (VirtualMidiService, delivers_the_devices_messages_on_the_clocks_thread_only_while_the_input_is_started)
{
    service.publishPorts (device, "Pedal", "Pedal");
    service.getInputNames(); // positions refer to the listing last returned
    service.getOutputNames();
    auto input = service.openInput (0, &callback);
    ASSERT_NE (input, nullptr);
    EXPECT_EQ (input->getName(), "Pedal");

    // Sent before start(), this message is dropped and not kept for later: after the start just
    // "whole 9" appears, without a "whole 8".
    service.sendToHost (device, messageOf (sysex (8)));
    // 10 ms is well past the delay of 1 ms, so silence means the message was refused and not that
    // it is still travelling.
    clock.advance (10);
    EXPECT_TRUE (callback.getEvents().empty()) << "not started yet";

    input->start();
    service.sendToHost (device, messageOf (sysex (9)));
    clock.advance (10);
    EXPECT_EQ (callback.getEvents(), std::vector<juce::String> { "whole 9" });
    ASSERT_EQ (callback.threads.size(), 1u);
    // Input arrives on a thread other than the test's, which is why the callback needs its lock.
    EXPECT_NE (callback.threads[0], std::this_thread::get_id());

    input->stop();
    service.sendToHost (device, messageOf (sysex (10)));
    clock.advance (10);
    EXPECT_EQ (callback.getEvents().size(), 1u);
}

TEST_F (VirtualMidiService, lets_a_withdrawn_device_take_nothing_and_reach_no_open_input)
{
    service.publishPorts (device, "Halden55 boot", "Halden55 boot");
    service.getInputNames(); // positions refer to the listing last returned
    service.getOutputNames();
    auto input = service.openInput (0, &callback);
    auto output = service.openOutput (0);
    input->start();

    // A message already on its way when the ports vanish is lost with them.
    service.sendToHost (device, messageOf (sysex (8)));
    // No clock step lies between sending and withdrawing, so the message still has its millisecond
    // to go when the ports vanish.
    service.withdrawPorts (device);
    output->sendMessageNow (messageOf (sysex (8)));
    service.sendToHost (device, messageOf (sysex (8)));
    clock.advance (100);

    EXPECT_TRUE (device.received.empty());
    EXPECT_TRUE (callback.getEvents().empty());

    // Back under another name: the old ports stay dead, new ones work.
    service.publishPorts (device, "Halden55", "Halden55");
    service.getInputNames(); // positions refer to the listing last returned
    service.getOutputNames();
    // The old output was opened on the withdrawn ports. It must not find its way to the same
    // device's new ones.
    output->sendMessageNow (messageOf (sysex (8)));
    service.sendToHost (device, messageOf (sysex (8)));
    clock.advance (100);
    EXPECT_TRUE (device.received.empty());
    EXPECT_TRUE (callback.getEvents().empty());

    input.reset();
    output.reset();
    // A callback of its own for the new input, so an event there cannot be mistaken for one from
    // the old input.
    RecordingCallback second;
    auto newInput = service.openInput (0, &second);
    auto newOutput = service.openOutput (0);
    newInput->start();
    newOutput->sendMessageNow (messageOf (sysex (8)));
    service.sendToHost (device, messageOf (sysex (8)));
    clock.advance (100);
    // Exactly one message in total: the two sent through the old output before this must not have
    // been held back and delivered now.
    EXPECT_EQ (device.received.size(), 1u);
    EXPECT_EQ (second.getEvents(), std::vector<juce::String> { "whole 8" });
}

TEST_F (VirtualMidiService, never_calls_an_input_closed_while_a_message_was_on_its_way)
{
    sim::VirtualMidiService slow (clock, { false, 1.0 });
    slow.publishPorts (device, "Pedal", "Pedal");
    slow.getInputNames(); // positions refer to the listing last returned
    slow.getOutputNames();
    auto input = slow.openInput (0, &callback);
    input->start();

    slow.sendToHost (device, messageOf (sysex (8)));
    // Destroys the input while the message is under way; the advance that follows passes the time
    // at which it would have been delivered.
    input.reset();
    clock.advance (100);

    EXPECT_TRUE (callback.getEvents().empty());
    // Closing must also remove the input from the service's count, not merely silence it.
    EXPECT_EQ (slow.getNumOpenInputs(), 0);
    slow.withdrawPorts (device);
}

TEST_F (VirtualMidiService, hands_over_a_long_sysex_in_256_byte_pieces_then_whole_when_asked_to)
{
    sim::VirtualMidiService chunking (clock, { true, 0.0 });
    chunking.publishPorts (device, "Pedal", "Pedal");
    chunking.getInputNames(); // positions refer to the listing last returned
    chunking.getOutputNames();
    auto input = chunking.openInput (0, &callback);
    input->start();

    chunking.sendToHost (device, messageOf (sysex (599)));
    chunking.sendToHost (device, messageOf (sysex (13)));
    chunking.sendToHost (device, messageOf (sysex (512)));
    // Even with a delay of 0 the messages wait for the clock to be driven, as its thread delivers
    // them.
    clock.advance (10);

    // Of 599 bytes, two full pieces cover 512, and the remaining 87 come with the whole message.
    // 13 bytes need no piece. Of 512 bytes one piece is announced; the second would complete the
    // message, so the whole is handed over in its place.
    const std::vector<juce::String> expected { "partial 256", "partial 256", "whole 599", "whole 13", "partial 256", "whole 512" };
    EXPECT_EQ (callback.getEvents(), expected);
    // The final call carries the message from its first byte, not just the part that had not been
    // announced.
    EXPECT_EQ (callback.complete[0], sysex (599));
    chunking.withdrawPorts (device);
}

TEST_F (VirtualMidiService, delivers_after_the_delay_it_was_given)
{
    sim::VirtualMidiService slow (clock, { false, 5.0 });
    slow.publishPorts (device, "Pedal", "Pedal");
    slow.getInputNames(); // positions refer to the listing last returned
    slow.getOutputNames();
    auto input = slow.openInput (0, &callback);
    input->start();

    slow.sendToHost (device, messageOf (sysex (8)));
    // One millisecond short of the delay nothing may arrive; the next step reaches exactly 5 ms,
    // and a message due at that moment is delivered.
    clock.advance (4);
    EXPECT_TRUE (callback.getEvents().empty());
    clock.advance (1);
    EXPECT_EQ (callback.getEvents().size(), 1u);
    slow.withdrawPorts (device);
}
