#pragma once

#include "message/Listeners.h"
#include "runtime/Clock.h"
#include "midi/MidiIf.h"

#include <atomic>

namespace downloader
{
    /** The Downloader's search for the pedal, its watch over the port lists
        while there is nothing to update, and its wait for the pedal's
        restart. Until the ports have gone, a pair still in boot mode is the
        pedal before its restart, not its answer.

        Threads: the Downloader's worker calls everything but prompt(),
        which the port layer's device-change notice calls on the message
        thread (an atomic time and flag). Every pause goes through Pauses, so a
        stop request ends it. The rest of its state
        is the worker's alone.
    */
    class PedalWatch
    {
    public:
        /** The worker's pauses, given by the Downloader. */
        class Pauses
        {
        public:
            virtual ~Pauses() = default;
            /** Until the clock time; true when a stop request cut it short. */
            virtual bool pauseUntil (double clockTime) = 0;
            /** Until the clock time or a wake-up (a stop request, a new state,
                a prompt); true when the worker is to leave the watch. */
            virtual bool watchUntil (double clockTime) = 0;
        };

        enum class Reconnection
        {
            back,       // the updated pedal's pair is open, to read its version
            gaveUp,     // it did not come back within the attempts
            cannotTell, // two pedals answered, and which one was updated cannot be told
            stopped     // the worker was asked to stop
        };

        PedalWatch (controller::ControllerIF* hub, midi::MidiIf& ports, runtime::Clock& clock, Pauses& pauses);

        /** Message thread: the system says a device came or went. The lists
            are read once 100 ms after the last notice of a burst and again
            1 s after it, as they may change some time after the notice. */
        void prompt()
        {
            lastNoticeAt = clock.now();
            listReadPrompted = true;
        }

        /** One round of the watch while nothing is updated: a search when
            asked, when the lists have changed, while an automatic run waits
            for a port another program holds, or, while no pedal in boot
            mode is found, when a pair stayed silent a while ago; then a
            pause until the next round. Posts what each search found. */
        void watch (juce::uint16 midiId, bool searchAsked);

        /** After the last data message: waits for the pedal's restart and
            opens the updated pedal's pair again, one attempt a second. */
        Reconnection reconnect (juce::uint16 midiId);

    private:
        void search (juce::uint16 midiId);

        controller::ControllerIF* const controller;
        midi::MidiIf& midi;
        runtime::Clock& clock;
        Pauses& pauses;

        // Set on the message thread, taken by the worker's watch: the time
        // first, then the flag.
        std::atomic<double> lastNoticeAt { 0.0 };
        std::atomic<bool> listReadPrompted { false };

        // Worker only.
        bool searchAgainForPort = false; // a port could not be opened, and the run waits for it
        double portInUseSince = -1.0;    // clock time a search first met a port it could not open
        double askSilentAgainAt = -1.0;  // clock time to ask silent pairs again; -1: not needed
        bool anythingPosted = false;
        juce::String lastPosted;        // the last search's device line (found or not), to post only changes on a re-ask
        double noticeReadAt = -1.0;     // clock time of the read after a notice; -1: none due
        double lateNoticeReadAt = -1.0; // clock time of the later read after a notice; -1: none due
    };
} // namespace downloader
