/*
 * Test doubles append each message handed to them to a delivery log owned elsewhere, next to the
 * receiver's name. Recorders given the same log interleave their entries, so a test can check
 * order across receivers: one message sent to "model" and then "view" gives two entries with the
 * same pointer. The log takes no lock, so deliveries must not overlap on different threads.
 */
#pragma once

#include "message/Listeners.h"
#include "support/MessagePump.h"

#include <memory>
#include <vector>

namespace testing_support
{
    /** One delivery: who received what. The message is kept alive so that
        tests can compare identities and payloads. */
    struct Delivery
    {
        juce::String receiver;
        juce::Message::Ptr message;

        int type() const { return base().type; }
        const message::BaseMessage& base() const { return *dynamic_cast<const message::BaseMessage*> (message.get()); }
        template <typename M>
        const M& as() const
        {
            // M must be the message's actual class or a base of it: on a mismatch the cast gives
            // null, which is dereferenced here.
            return *dynamic_cast<const M*> (message.get());
        }
    };

    using DeliveryLog = std::vector<Delivery>;

    /** Records every message it receives, in the shared log, in delivery order. */
    template <typename Interface>
    class Recording : public Interface
    {
    public:
        Recording (juce::String receiverName, DeliveryLog& sharedLog, controller::ControllerIF* hub = nullptr)
            : Interface (hub)
            , name (std::move (receiverName))
            , log (sharedLog)
        {
        }

        void processMessage (const message::BaseMessage& m) override
        {
            // The pointer shares ownership through the message's own reference count, hence the
            // const_cast. The message must be heap-allocated, because the last pointer to go
            // deletes it.
            log.push_back ({ name, juce::Message::Ptr (const_cast<message::BaseMessage*> (&m)) });
        }

        const juce::String name;
        DeliveryLog& log;
    };

    struct RecordingModel final : Recording<model::ModelInterface>
    {
        using Recording::Recording;
        // An empty package every time, so there is no position for rewind to reset.
        juce::Array<juce::uint8> getNextPackage() override { return {}; }
        juce::String getProductName() override { return {}; }
        juce::String getVersion() override { return {}; }
        juce::String getIdentifierText() override { return {}; }
        juce::String getHelpText() override { return {}; }
        void rewind() override {}
    };

    using RecordingView = Recording<view::ViewInterface>;
    using RecordingDownloader = Recording<downloader::DownloaderInterface>;

    /** A listener with no controller link. */
    struct PlainRecordingListener final : message::Listener
    {
        PlainRecordingListener (juce::String receiverName, DeliveryLog& sharedLog)
            : name (std::move (receiverName))
            , log (sharedLog) {}

        void processMessage (const message::BaseMessage& m) override
        {
            log.push_back ({ name, juce::Message::Ptr (const_cast<message::BaseMessage*> (&m)) });
        }

        const juce::String name;
        // Held by reference: the log must outlive this listener.
        DeliveryLog& log;
    };
} // namespace testing_support
