#pragma once

#include "message/Listeners.h"
#include "runtime/Clock.h"
#include "midi/MidiIf.h"
#include "midi/Protocol.h"
#include "downloader/PedalWatch.h"

#include <atomic>
#include <functional>

namespace downloader
{
    /** Carries out the firmware update: finds the pedal and watches its
        ports (through PedalWatch), erases it, sends the image's packages at
        a fixed pace, waits for the restarted pedal and reads its version
        back, posting device, progress and status to the Controller.

        @code
        Downloader downloader (&controller, &midi, clock, Downloader::Options().withAutoUpdate (true));
        downloader.searchFor (midiId);  // the worker looks for the pedal
        // ... an UpdateRequest collects the packages and starts the transfer
        downloader.stopWorker (2500);
        @endcode

        Threads: processMessage, searchFor and stopWorker run on the message
        thread and never pause; they hand the work to the worker thread
        "Downloader" (run), which alone uses the port layer and makes every
        pause, each cut short by a stop request. queueLock guards
        packageQueue, endingLock guards `ending`; the other shared fields are
        atomics.
    */
    class Downloader final : public DownloaderInterface, public juce::Thread, private PedalWatch::Pauses
    {
    public:
        enum State
        {
            StartErase = 0,
            Erasing = 1,
            SendPackages = 2,
            Reconnect = 3,
            VerifyVersion = 4,
            AwaitAck = 5,
            Finish = 6,
            Idle = 7,
            Search = 8,
            ReadVersionAgain = 9
        };

        /** How the update runs; the defaults are the product's, in an
            interactive run. */
        struct Options
        {
            /** Started with --autoupdate: the shorter pause between packages. */
            Options withAutoUpdate (bool b) const { return with (&Options::autoUpdate, b); }
            /** The pedal acknowledges the erase and each package, and the
                worker waits for that instead of a fixed time. */
            Options withWaitForAcknowledgements (bool b) const { return with (&Options::waitForAcknowledgements, b); }
            /** The form of the version request. */
            Options withRequestForm (midi::protocol::RequestForm form) const
            {
                auto o = *this;
                o.requestForm = form;
                return o;
            }
            /** The pedal's version read as a number rather than as a text. */
            Options withNumericVersion (bool b) const { return with (&Options::numericVersion, b); }

            bool autoUpdate = false;
            bool waitForAcknowledgements = false;
            midi::protocol::RequestForm requestForm = midi::protocol::RequestForm::shortForm;
            bool numericVersion = true;

        private:
            Options with (bool Options::*field, bool value) const
            {
                auto o = *this;
                o.*field = value;
                return o;
            }
        };

        Downloader (controller::ControllerIF* hub, midi::MidiIf* ports, runtime::Clock& clock);
        Downloader (controller::ControllerIF* hub, midi::MidiIf* ports, runtime::Clock& clock, Options options);
        ~Downloader() override;

        void processMessage (const message::BaseMessage& message) override;
        void run() override;

        /** Sets the worker searching for the pedal with this MIDI id, as the
            MIDI id's arrival does; the application calls it before it builds
            the window, so that the pedal's identity window runs meanwhile.
            Message thread. */
        void searchFor (juce::uint16 midiId);

        /** Asks the worker to stop, wakes it from any pause and waits for it;
            true when it ended by itself within the time. Message thread. */
        bool stopWorker (int timeoutMilliseconds);

        /** True once the worker has begun to send this run's erase message:
            from then on the pedal has no working firmware until the update
            is done. Any thread. */
        bool hasSentErase() const { return eraseSent; }

    private:
        void collectPackage (const message::NextPackageResponse& response);
        void askForVersionAgain();
        /** Sets, under endingLock, what the worker is to do next, then wakes
            the worker or, where it is not running or is ending this moment,
            starts it again. Message thread. */
        void handToWorker (const std::function<void()>& setUnderLock);
        bool requestVersion();

        /** One step of each state, on the worker. False ends the worker. */
        bool startErase();
        bool erase();
        bool sendPackage();
        bool awaitAck();
        bool finish();
        bool reconnect();
        bool verifyVersion();
        bool readVersionAgain();
        bool idle();
        bool search();
        /** True, with the failure posted and the ports closed, when the
            pedal's ports have left the port list (looked at after each erase
            step and each message but the last, the lists read at most once a
            second; worker). */
        bool pedalVanished();
        /** Ends the update after a send the port could not make: posts the
            failure (the disconnection where the ports have gone) and closes
            the ports; false, which ends the worker. */
        bool endOnFailedSend();
        bool packagesLeft();

        /** A pause of the worker, for the given time or until the given time
            of the clock; true when it was cut short by a stop request. */
        bool pauseWorker (int milliseconds);
        bool pauseWorkerUntil (double clockTime);
        // The watch's pauses: the worker's, and one that also ends on a new state.
        bool pauseUntil (double clockTime) override { return pauseWorkerUntil (clockTime); }
        bool watchUntil (double clockTime) override;
        bool takeNextPackage (juce::Array<juce::uint8>& package);
        void postProgress();

        midi::MidiIf* const midi;
        runtime::Clock& clock;
        const bool autoUpdate;
        const bool waitForAcknowledgements;
        const midi::protocol::RequestForm requestForm;
        const bool numericVersion;

        // Message thread only: an update request's package stream is being
        // collected, and its end has not come yet.
        bool collecting = false;

        // Message thread appends, worker removes; both under the lock.
        juce::Array<juce::Array<juce::uint8>> packageQueue;
        juce::CriticalSection queueLock;

        // Set by the message thread, read by the worker.
        std::atomic<int> state { Idle };
        // Cleared by the message thread for a new run, set by the worker
        // just before the erase message; read on any thread.
        std::atomic<bool> eraseSent { false };
        // Written by the message thread before the worker starts (or while it
        // idles, before it is woken); read by the worker afterwards.
        std::atomic<juce::uint16> midiId { 0 };
        // Set by the message thread when a search is asked for, taken by the worker.
        std::atomic<bool> searchRequested { false };
        std::atomic<juce::uint32> totalPackages { 0 };
        // Set by the message thread, under endingLock, when the Controller
        // asks for the version again; cleared by the worker as it starts the
        // re-read, so that one asked for as the last read ended is not lost.
        std::atomic<bool> versionReadRequested { false };

        // Worker only.
        int retryCountdown = 0; // set in VerifyVersion; what it leaves, the Controller's retries use up
        juce::uint32 packagesSent = 0;
        double progress = 0.0;
        juce::uint32 eraseSteps = 0;
        double eraseSentAt = 0.0; // clock time of the erase message
        double listReadAt = 0.0;  // clock time the port lists were last read during the upload
        PedalWatch pedalWatch;

        // Set by the worker, under the lock, as it returns from run(); a
        // search is then started anew rather than signalled.
        juce::CriticalSection endingLock;
        bool ending = false;

        // Wakes the worker from a pause or from Idle: a stop or a new state.
        juce::WaitableEvent wakeUp;
    };
} // namespace downloader
