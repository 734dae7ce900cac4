#include "downloader/PedalWatch.h"

#include "midi/Protocol.h"

#include <algorithm>

namespace downloader
{
    namespace
    {
        // While there is nothing to update the port lists are read this often.
        constexpr int searchPeriodMs = 2000;
        // After a device-change notice the lists are read once the notices
        // have stopped this long (a device that comes brings a burst of
        // them, one a driver's interface), and once more this long after
        // the last: under the Windows MIDI service the notice can come
        // before WinMM's lists have changed.
        constexpr double noticeSettleMs = 100.0;
        constexpr double noticeLateReadMs = 1000.0;
        // While no pedal in boot mode is found and a pair stayed silent, the
        // pairs are asked again this often: a pedal in boot mode that missed
        // one identity window (or answered late) is found within 3 s. Each
        // time every port is opened for one identity window (300 ms): on
        // Windows' classic MIDI, where a port has one user, another program
        // that opens one of them in that moment is refused.
        constexpr double silentPairAskPeriodMs = 3000.0;
        // An automatic run waits this long for a port another program holds.
        constexpr double portInUseWaitMs = 30000.0;
        // The pedal's restart is looked for once a second, 30 times.
        constexpr int reconnectPauseMs = 1000;
        constexpr int reconnectAttempts = 30;
        // A pedal still in boot mode that was never seen gone is waited for
        // this many attempts, then read: a bootloader that checks the image
        // first keeps its ports up for 1.5 to 5 s, but behind lists that
        // never change (Wine's) a quick restart between two attempts leaves
        // no trace.
        constexpr int bootModeWaitAttempts = 10;
    } // namespace

    PedalWatch::PedalWatch (controller::ControllerIF* hub, midi::MidiIf& ports, runtime::Clock& clockToUse, Pauses& workerPauses)
        : controller (hub)
        , midi (ports)
        , clock (clockToUse)
        , pauses (workerPauses)
    {
    }

    void PedalWatch::watch (juce::uint16 midiId, bool searchAsked)
    {
        // One whole search; then, while there is nothing to update, only the
        // two lists of port names are read (no port opened, nothing sent:
        // other programs keep their ports), and the search runs again when
        // they change or when asked. Two exceptions, whose change shows in
        // no list: a port another program held, while an automatic run
        // waits for it, and a pair that stayed silent while no pedal in
        // boot mode was found.
        const bool askSilentAgain = askSilentAgainAt >= 0.0 && clock.now() >= askSilentAgainAt;
        const bool changed = searchAsked || searchAgainForPort || midi.havePortListsChanged();
        if (changed || askSilentAgain)
        {
            // A re-ask on unchanged lists posts only what differs.
            if (changed)
                anythingPosted = false;
            search (midiId);
        }

        // This round's read was the one due after a notice, if any was.
        if (noticeReadAt <= clock.now())
            noticeReadAt = -1.0;
        if (lateNoticeReadAt <= clock.now())
            lateNoticeReadAt = -1.0;

        double until = clock.now() + searchPeriodMs;
        if (askSilentAgainAt >= 0.0)
            until = std::min (until, askSilentAgainAt);

        // A device-change notice ends the pause early, at the reads it asks
        // for; each notice of a burst puts them off.
        for (;;)
        {
            if (listReadPrompted.exchange (false))
            {
                const double noticeAt = lastNoticeAt.load();
                noticeReadAt = noticeAt + noticeSettleMs;
                lateNoticeReadAt = noticeAt + noticeLateReadMs;
            }
            double next = until;
            for (const double read : { noticeReadAt, lateNoticeReadAt })
                if (read >= 0.0)
                    next = std::min (next, read);
            if (clock.now() >= next || pauses.watchUntil (next))
                return;
        }
    }

    void PedalWatch::search (juce::uint16 midiId)
    {
        searchAgainForPort = false;
        askSilentAgainAt = -1.0;

        juce::String line;
        bool found = false;
        bool waiting = false;
        bool inBootMode = false;
        if (midi.openMidiDevice (midiId))
        {
            found = true;
            portInUseSince = -1.0;
            midi.getDeviceName (line);
            inBootMode = midi::protocol::isBootPortName (line);
        }
        else
        {
            // A port another program holds: closing that program is
            // enough, so an automatic run waits a while for it.
            const bool inUse = midi.metPortInUse();
            if (! inUse)
                portInUseSince = -1.0;
            else if (portInUseSince < 0.0)
                portInUseSince = clock.now();

            waiting = inUse && clock.now() - portInUseSince < portInUseWaitMs;
            searchAgainForPort = waiting;
            line = midi.describeNotFound();
        }

        if (! inBootMode && midi.metSilentPair())
            askSilentAgainAt = clock.now() + silentPairAskPeriodMs;

        const auto posted = juce::String (found ? "found " : "not found ") + line;
        if (anythingPosted && posted == lastPosted)
            return;
        anythingPosted = true;
        lastPosted = posted;

        if (found)
        {
            controller->post (new message::DeviceFound (line));
            if (const auto choice = midi.describePedalsFound(); choice.isNotEmpty())
                controller->post (new message::TextMessage (choice));
        }
        else
        {
            controller->post (new message::DeviceNotFound (line, waiting));
        }
    }

    PedalWatch::Reconnection PedalWatch::reconnect (juce::uint16 midiId)
    {
        // The pedal restarts after the last data message: its ports go away
        // and come back under its running name. Until it has gone, a pair of
        // its boot-mode name is the pedal before its restart, which would
        // answer with its old version: it is waited for, not read. Gone
        // means not listed, or listed and silent: a system may keep listing
        // ports that have gone under their old names (Wine's MIDI driver
        // reads the device list once, at its start); there it is read after
        // the wait for boot mode to end.
        midi.closeMidiDevice();
        if (pauses.pauseUntil (clock.now() + reconnectPauseMs))
            return Reconnection::stopped;

        bool wentAway = false;
        for (int attempt = 1; attempt <= reconnectAttempts; ++attempt)
        {
            if (pauses.pauseUntil (clock.now() + reconnectPauseMs))
                return Reconnection::stopped;

            const auto found = midi.reopenRestartedDevice (midiId);
            wentAway = wentAway || ! midi.wasUpdatedPedalListed() || found == midi::MidiIf::Restart::notBack;

            switch (found)
            {
                case midi::MidiIf::Restart::back:
                    return Reconnection::back;
                case midi::MidiIf::Restart::inBootMode:
                    if (wentAway || attempt > bootModeWaitAttempts)
                        return Reconnection::back;
                    midi.closeMidiDevice();
                    break;
                case midi::MidiIf::Restart::cannotTell:
                    return Reconnection::cannotTell;
                case midi::MidiIf::Restart::notBack:
                    break;
            }
        }
        return Reconnection::gaveUp;
    }
} // namespace downloader
