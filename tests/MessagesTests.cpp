// The message catalogue (a type code per class, equality by payload) and the
// delivery of messages to their listeners. In fwtests, in process.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/RecordingListeners.h"

using namespace testing_support;

namespace
{
    /** A message that tells when it is destroyed. */
    struct WitnessMessage final : message::BaseMessage
    {
        explicit WitnessMessage (bool& destroyedFlag)
            : BaseMessage (99)
            , destroyed (destroyedFlag) {}
        ~WitnessMessage() override { destroyed = true; }
        bool equals (const BaseMessage& other) const override { return &other == this; }
        bool& destroyed;
    };

    struct MessageDelivery : ::testing::Test
    {
        juce::ScopedJuceInitialiser_GUI juce;
        DeliveryLog log;
    };
} // namespace

TEST (MessageCatalogue, gives_every_class_its_own_type_code)
{
    using namespace message;
    const juce::Array<juce::uint8> noBytes;
    const std::vector<std::pair<juce::Message::Ptr, int>> catalogue {
        { new HelpRequest(), 0 },
        { new HelpResponse ({}), 1 },
        { new CloseRequest(), 2 },
        { new UpdateRequest(), 3 },
        { new ProductInfoRequest(), 4 },
        { new ProductInfoResponse ({}), 5 },
        { new UpdateButtonEnable(), 6 },
        { new UpdateButtonDisable(), 7 },
        { new TextMessage ({}), 10 },
        { new NextPackageRequest(), 11 },
        { new NextPackageResponse (0, 0, noBytes), 12 },
        { new ProgressUpdate (0.0), 13 },
        { new MidiIdRequest(), 14 },
        { new MidiIdResponse (0), 15 },
        { new SVNUpdate (2, {}), 16 },
        { new SVNNumberRequest(), 17 },
        { new DeviceNotFound(), 19 },
        { new DeviceFound ({}), 20 },
        { new UpdateStatus (0), 21 },
        { new OpenMidiDevice (0), 22 },
    };

    for (const auto& [m, code] : catalogue)
        EXPECT_EQ (dynamic_cast<BaseMessage*> (m.get())->type, code);
}

TEST (MessageCatalogue, compares_messages_by_type_and_every_payload_field)
{
    using namespace message;
    const juce::Array<juce::uint8> bytes { 0xF0, 0x01, 0xF7 };
    const juce::Array<juce::uint8> otherByte { 0xF0, 0x02, 0xF7 };
    const juce::Array<juce::uint8> longer { 0xF0, 0x01, 0xF7, 0x00 };

    struct Case
    {
        const char* what;
        juce::Message::Ptr a, b;
        bool equal;
    };
    const std::vector<Case> cases {
        { "same plain class", new HelpRequest(), new HelpRequest(), true },
        { "different plain classes", new UpdateButtonEnable(), new UpdateButtonDisable(), false },
        { "same text", new TextMessage ("Status"), new TextMessage ("Status"), true },
        { "text differing in case", new TextMessage ("boot"), new TextMessage ("Boot"), false },
        { "same text, other class", new HelpResponse ("x"), new ProductInfoResponse ("x"), false },
        { "same progress", new ProgressUpdate (0.5), new ProgressUpdate (0.5), true },
        { "other progress", new ProgressUpdate (0.5), new ProgressUpdate (0.25), false },
        { "same id, other class", new MidiIdResponse (0x39), new OpenMidiDevice (0x39), false },
        { "version and source equal", new SVNUpdate (2, "1"), new SVNUpdate (2, "1"), true },
        { "other source", new SVNUpdate (2, "1"), new SVNUpdate (3, "1"), false },
        { "same package", new NextPackageResponse (1, 2, bytes), new NextPackageResponse (1, 2, bytes), true },
        { "package with another byte", new NextPackageResponse (1, 2, bytes), new NextPackageResponse (1, 2, otherByte), false },
        { "longer package", new NextPackageResponse (1, 2, bytes), new NextPackageResponse (1, 2, longer), false },
        { "other index", new NextPackageResponse (1, 2, bytes), new NextPackageResponse (0, 2, bytes), false },
        { "same device and remark", new DeviceFound ("Halden55", "remark"), new DeviceFound ("Halden55", "remark"), true },
        { "same device, other remark", new DeviceFound ("Halden55", "remark"), new DeviceFound ("Halden55"), false },
    };

    for (const auto& c : cases)
    {
        auto& a = *dynamic_cast<BaseMessage*> (c.a.get());
        auto& b = *dynamic_cast<BaseMessage*> (c.b.get());
        EXPECT_EQ (a.equals (b), c.equal) << c.what;
        EXPECT_EQ (b.equals (a), c.equal) << c.what;
    }
}

TEST_F (MessageDelivery, is_first_in_first_out_across_listeners)
{
    PlainRecordingListener first ("first", log), second ("second", log);

    first.post (new message::UpdateStatus (1));
    second.post (new message::UpdateStatus (2));
    first.post (new message::UpdateStatus (3));
    second.post (new message::UpdateStatus (4));
    deliverAll();

    ASSERT_EQ (log.size(), 4u);
    const char* receivers[] = { "first", "second", "first", "second" };
    for (size_t i = 0; i < log.size(); ++i)
    {
        EXPECT_EQ (log[i].receiver, receivers[i]);
        EXPECT_EQ (log[i].as<message::UpdateStatus>().status, (int) i + 1);
    }
}

TEST_F (MessageDelivery, drops_a_message_whose_listener_was_destroyed)
{
    bool destroyed = false;
    PlainRecordingListener survivor ("survivor", log);
    {
        PlainRecordingListener doomed ("doomed", log);
        doomed.post (new WitnessMessage (destroyed));
    }
    survivor.post (new message::HelpRequest());
    deliverAll();

    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].receiver, "survivor");
    EXPECT_TRUE (destroyed);
}

TEST_F (MessageDelivery, never_delivers_a_message_posted_after_the_quit_request)
{
    bool destroyed = false;
    PlainRecordingListener listener ("listener", log);

    listener.post (new message::HelpRequest());
    juce::MessageManager::getInstance()->stopDispatchLoop();
    listener.post (new WitnessMessage (destroyed));

    EXPECT_TRUE (destroyed) << "a message posted after the quit request is deleted at once";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    for (const auto& d : log)
        EXPECT_NE (d.type(), 99);
}
