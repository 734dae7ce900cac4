/*
 * Wires the updater's parts together for a test and answers questions about the run from the log
 * of deliveries. The constructor gives the controller its model, view and downloader before the
 * clock starts watching the downloader. The queries only read the log, so each answers for what
 * has been delivered so far.
 */
#include "support/UpdateRig.h"

#include "support/StatusTexts.h"

#include <algorithm>
#include <optional>

namespace testing_support
{
    namespace
    {
        /** The device line a message to the view carries, if it carries one. */
        std::optional<juce::String> deviceLineOf (const Delivery& d)
        {
            if (d.type() == message::DeviceFound::code)
                return d.as<message::DeviceFound>().deviceName;
            if (d.type() == message::DeviceNotFound::code)
                return d.as<message::DeviceNotFound>().reason;
            // Callers skip nullopt, while an empty device line still counts as a line.
            return std::nullopt;
        }
    } // namespace

    UpdateRig::UpdateRig (ManualClock& clock, midi::MidiService& service, controller::RunKind run)
        : midi (service, clock)
        , downloader (std::make_unique<downloader::Downloader> (&controller, &midi, clock,
                                                                downloader::Downloader::Options().withAutoUpdate (run == controller::RunKind::automatic)))
    {
        controller.setModel (&model);
        controller.setView (&view);
        controller.setDownloader (downloader.get());
        clock.watch (*downloader);
    }

    UpdateRig::~UpdateRig()
    {
        // The downloader was given pointers to the controller and midi, so it goes while both
        // still exist.
        downloader.reset();
    }

    juce::String UpdateRig::outcome() const
    {
        // Stops at the newest TextMessage: an outcome followed by another text no longer counts.
        for (auto i = log.rbegin(); i != log.rend(); ++i)
            if (i->type() == message::TextMessage::code)
            {
                const auto text = i->as<message::TextMessage>().text;
                // The whole text must match; "No update was made", for example, gives an empty
                // string.
                return text == statusTexts::success || text == statusTexts::failure || text == statusTexts::disconnected
                               || text == statusTexts::pedalsNotToldApart
                           ? text
                           : juce::String();
            }
        return {};
    }

    juce::StringArray UpdateRig::texts (int type) const
    {
        juce::StringArray t;
        // A type other than the two device messages gives an empty list.
        for (const auto& d : log)
            if (const auto line = deviceLineOf (d); line && d.type() == type)
                t.add (*line);
        return t;
    }

    juce::StringArray UpdateRig::deviceLines() const
    {
        juce::StringArray t;
        for (const auto& d : log)
            if (const auto line = deviceLineOf (d))
                t.add (*line);
        return t;
    }

    bool UpdateRig::received (int type) const
    {
        return std::any_of (log.begin(), log.end(), [type] (const Delivery& d) { return d.type() == type; });
    }
} // namespace testing_support
