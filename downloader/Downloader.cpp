#include "downloader/Downloader.h"

#include "downloader/Pacing.h"
#include "midi/Protocol.h"

#include <utility>

namespace downloader
{
    namespace
    {
        constexpr auto eraseStepCount = (juce::uint32) pacing::eraseSteps;
        constexpr double eraseStepProgress = 0.0025;
        constexpr int packageAckTimeoutMs = 1500;
        constexpr int replyTries = 20;
        constexpr double reconnectGiveUpProgress = 0.05;
        constexpr int versionAttempts = 5;
        constexpr int versionRetryPauseMs = 1000;
        constexpr int stopTimeoutMs = 2500;
        // During the upload the port lists are read at most this often: on
        // Windows' new MIDI service every listing is a call into another
        // process, and other programs lag while one runs. A pulled pedal is
        // still noticed within 2 s, a failed send at once (docs/BENCHMARKS.md,
        // the Windows port layer under a slow MIDI service).
        constexpr double uploadListReadPeriodMs = 1000.0;

    } // namespace

    Downloader::Downloader (controller::ControllerIF* hub, midi::MidiIf* ports, runtime::Clock& clockToUse)
        : Downloader (hub, ports, clockToUse, Options())
    {
    }

    Downloader::Downloader (controller::ControllerIF* hub, midi::MidiIf* ports, runtime::Clock& clockToUse, Options options)
        : DownloaderInterface (hub)
        , juce::Thread ("Downloader")
        , midi (ports)
        , clock (clockToUse)
        , autoUpdate (options.autoUpdate)
        , waitForAcknowledgements (options.waitForAcknowledgements)
        , requestForm (options.requestForm)
        , numericVersion (options.numericVersion)
        , pedalWatch (hub, *ports, clockToUse, *this)
    {
        midi->setListChangePrompt ([this] {
            pedalWatch.prompt();
            wakeUp.signal();
        });
    }

    Downloader::~Downloader()
    {
        midi->setListChangePrompt ({});
        stopWorker (stopTimeoutMs);
    }

    bool Downloader::stopWorker (int timeoutMilliseconds)
    {
        signalThreadShouldExit();
        wakeUp.signal();
        return stopThread (timeoutMilliseconds);
    }

    //==============================================================================
    // Message thread

    void Downloader::searchFor (juce::uint16 id)
    {
        // The search runs on the worker, never here: it blocks for an
        // identity window or more. A transfer under way is left alone; after
        // one it searches again.
        const int now = state.load();
        if (isThreadRunning() && now != Idle && now != Search && now != Reconnect)
            return;

        // A worker already searching has its search under way, or done on
        // these very lists: the Controller's request after the application's
        // own start of the search starts no second one.
        handToWorker ([&] {
            midiId = id;
            if (now != Search || ! isThreadRunning() || ending)
                searchRequested = true;
            state = Search;
        });
    }

    void Downloader::handToWorker (const std::function<void()>& setUnderLock)
    {
        {
            const juce::ScopedLock sl (endingLock);
            setUnderLock();
            if (isThreadRunning() && ! ending)
            {
                wakeUp.signal();
                return;
            }
        }

        // Not running, or returning from run() this moment.
        waitForThreadToExit (stopTimeoutMs);
        ending = false;
        startThread();
    }

    void Downloader::processMessage (const message::BaseMessage& m)
    {
        using namespace message;

        switch (m.type)
        {
            case UpdateRequest::code:
            {
                // A failed run may have left packages behind: a retry always
                // starts again with the erase message and the whole image.
                {
                    const juce::ScopedLock sl (queueLock);
                    packageQueue.clear();
                }
                eraseSent = false;
                collecting = true;
                controller->post (new NextPackageRequest());
                break;
            }

            case NextPackageResponse::code:
                if (auto* response = dynamic_cast<const NextPackageResponse*> (&m))
                    collectPackage (*response);
                break;

            case MidiIdResponse::code:
                if (auto* response = dynamic_cast<const MidiIdResponse*> (&m))
                    searchFor (response->midiId);
                break;

            case SVNNumberRequest::code:
                askForVersionAgain();
                break;

            default:
                break;
        }
    }

    void Downloader::collectPackage (const message::NextPackageResponse& response)
    {
        if (response.index < response.count)
        {
            totalPackages = (juce::uint32) response.count;
            {
                const juce::ScopedLock sl (queueLock);
                packageQueue.add (response.data);
            }
            controller->post (new message::NextPackageRequest());
            return;
        }

        // Only the end of the stream this Downloader asked for starts a run:
        // a further one, while the worker sends the image, would make it
        // take the next data message for the erase message.
        if (! std::exchange (collecting, false))
            return;

        // The worker learns of the new run only once the whole image is
        // queued, so that a worker still alive (idling after a failure)
        // cannot start on a queue that is still being filled.
        state = StartErase;

        if (isThreadRunning())
            wakeUp.signal();
        else
            startThread();
    }

    void Downloader::askForVersionAgain()
    {
        // The Controller asks again while the pedal reports another version
        // than the image's. The re-read pauses a second before each request:
        // it runs on the worker, so that the window stays responsive.
        // A worker returning from run() this moment has just read the
        // version that differed.
        handToWorker ([this] {
            versionReadRequested = true;
            state = ReadVersionAgain;
        });
    }

    bool Downloader::requestVersion()
    {
        const auto request = midi::protocol::versionRequestData (midi->getMidiIdHigh(), midi->getMidiIdLow(), requestForm);

        juce::Array<juce::uint8> reply;
        if (! midi->sendAndReceive (request, reply, replyTries))
            return false;

        // A reply too short to hold a version is no answer: the request is
        // tried again like one that got no reply.
        const auto version = midi::protocol::versionText (reply, numericVersion);
        if (! version.has_value())
            return false;

        controller->post (new message::SVNUpdate (message::SVNUpdate::fromPedal, *version));
        return true;
    }

    //==============================================================================
    // Worker thread

    void Downloader::run()
    {
        // This thread paces the pedal: its pauses must end on time.
        runtime::tuneThreadForPacing();

        packagesSent = 0;
        progress = 0.0;
        {
            const juce::ScopedLock sl (endingLock);
            ending = false;
        }

        while (! threadShouldExit())
        {
            bool goOn = true;

            switch (state.load())
            {
                case StartErase: goOn = startErase(); break;
                case Erasing: goOn = erase(); break;
                case SendPackages: goOn = sendPackage(); break;
                case AwaitAck: goOn = awaitAck(); break;
                case Finish: goOn = finish(); break;
                case Reconnect: goOn = reconnect(); break;
                case VerifyVersion: goOn = verifyVersion(); break;
                case ReadVersionAgain: goOn = readVersionAgain(); break;
                case Search: goOn = search(); break;
                default: goOn = idle(); break;
            }

            if (! goOn)
            {
                // A search asked for while this step ended (after a failed
                // update), or the version asked for again once the last read
                // was posted, is not lost: the worker goes on with it.
                const juce::ScopedLock sl (endingLock);
                const auto next = state.load();
                if ((next == Search || (next == ReadVersionAgain && versionReadRequested)) && ! threadShouldExit())
                    continue;
                ending = true;
                return;
            }
        }
    }

    bool Downloader::pauseWorker (int milliseconds)
    {
        return pauseWorkerUntil (clock.now() + milliseconds);
    }

    bool Downloader::pauseWorkerUntil (double clockTime)
    {
        // The event also carries new states, which none of these pauses waits
        // for: a wake-up that is not a stop request goes back to the pause, so
        // that the pedal always gets its whole pause.
        for (;;)
        {
            if (threadShouldExit())
                return true;

            const auto left = clockTime - clock.now();
            if (left <= 0.0)
                return false;

            clock.wait (wakeUp, left);
        }
    }

    bool Downloader::watchUntil (double clockTime)
    {
        // Any wake-up ends it: a stop request, a new state (the watch is
        // then left) or a device-change notice (the watch reads the lists).
        if (threadShouldExit() || state.load() != Search)
            return true;
        if (const auto left = clockTime - clock.now(); left > 0.0)
            clock.wait (wakeUp, left);
        return threadShouldExit() || state.load() != Search;
    }

    bool Downloader::takeNextPackage (juce::Array<juce::uint8>& package)
    {
        const juce::ScopedLock sl (queueLock);

        if (packageQueue.isEmpty())
            return false;

        package = packageQueue.removeAndReturn (0);
        return true;
    }

    void Downloader::postProgress()
    {
        controller->post (new message::ProgressUpdate (progress));
    }

    bool Downloader::startErase()
    {
        // A worker that idled after a failure starts its new run from zero.
        packagesSent = 0;
        progress = 0.0;

        juce::Array<juce::uint8> erasePackage;
        if (! takeNextPackage (erasePackage))
        {
            state = Idle;
            return true;
        }

        // Set first: once the message may be on its way, whatever ends the
        // run must count the pedal as erased.
        eraseSent = true;
        listReadAt = -uploadListReadPeriodMs;
        if (! midi->sendSysEx (erasePackage))
            return endOnFailedSend();
        eraseSentAt = clock.now();
        eraseSteps = 0;
        state = Erasing;
        return true;
    }

    bool Downloader::erase()
    {
        if (pedalVanished())
            return false;

        controller->post (new message::UpdateStatus (message::erasingOldFirmware));

        if (waitForAcknowledgements && midi->isEraseDone())
        {
            controller->post (new message::UpdateStatus (message::writingNewFirmware));
            state = SendPackages;
            return true;
        }

        if (eraseSteps >= eraseStepCount)
        {
            if (waitForAcknowledgements)
            {
                controller->post (new message::UpdateStatus (message::updateFailed));
                state = Idle;
            }
            else
            {
                controller->post (new message::UpdateStatus (message::writingNewFirmware));
                state = SendPackages;
            }
            return true;
        }

        ++eraseSteps;
        progress += eraseStepProgress;
        postProgress();
        // The steps are counted from the erase message, so that the time
        // spent posting does not stretch the pedal's 20 s.
        pauseWorkerUntil (eraseSentAt + (double) eraseSteps * pacing::eraseStepMs);
        return true;
    }

    bool Downloader::sendPackage()
    {
        juce::Array<juce::uint8> package;
        if (! takeNextPackage (package))
        {
            state = Reconnect;
            return true;
        }

        if (! midi->sendSysEx (package))
            return endOnFailedSend();
        const auto sentAt = clock.now();
        ++packagesSent;
        progress = ((double) packagesSent / (double) totalPackages.load() * 90.0 + 10.0) / 100.0;
        postProgress();

        // Looked at in the pause after each message but the last, so that
        // the pace holds and at most the message under way goes nowhere.
        if (packagesLeft() && pedalVanished())
            return false;

        if (waitForAcknowledgements)
            state = AwaitAck;
        else
            // The pedal's pause counts from the message, not from the end of
            // the bookkeeping above: each gap is the pause, never less, and
            // only as much more as the wake-up takes.
            pauseWorkerUntil (sentAt + (autoUpdate ? pacing::autoUpdatePackagePauseMs : pacing::interactivePackagePauseMs));

        return true;
    }

    bool Downloader::packagesLeft()
    {
        const juce::ScopedLock sl (queueLock);
        return ! packageQueue.isEmpty();
    }

    bool Downloader::pedalVanished()
    {
        // A pedal unplugged during the upload: nothing more goes out, and the
        // owner learns at once rather than after the reconnection's wait.
        // Only asked while data messages are left: after the last one the
        // ports vanish by design (the restart). The lists are read at most
        // once a second.
        if (clock.now() - listReadAt < uploadListReadPeriodMs)
            return false;
        listReadAt = clock.now();
        if (midi->isDeviceListed())
            return false;

        midi->closeMidiDevice();
        controller->post (new message::UpdateStatus (message::pedalDisconnected));
        state = Idle;
        return true;
    }

    bool Downloader::endOnFailedSend()
    {
        // The port refused the message or did not take it in time: the
        // pedal cannot have the whole image, and nothing more goes out.
        // Where its ports have left the lists it was unplugged.
        const bool gone = ! midi->isDeviceListed();
        midi->closeMidiDevice();
        controller->post (new message::UpdateStatus (gone ? message::pedalDisconnected : message::updateFailed));
        state = Idle;
        return false;
    }

    bool Downloader::awaitAck()
    {
        if (! midi->waitForPackageAck (packageAckTimeoutMs))
        {
            controller->post (new message::UpdateStatus (message::updateFailed));
            state = Idle;
            return true;
        }

        // The first package is not counted: the last one has been
        // acknowledged when one fewer than the total has been sent.
        state = packagesSent == totalPackages.load() - 1 ? Finish : SendPackages;
        return true;
    }

    bool Downloader::finish()
    {
        // Whether the pedal answers the finish request changes nothing.
        juce::Array<juce::uint8> reply;
        midi->sendAndReceive (midi::protocol::finishRequestData (midi->getMidiIdHigh(), midi->getMidiIdLow()), reply, replyTries);
        state = SendPackages;
        return true;
    }

    bool Downloader::reconnect()
    {
        switch (pedalWatch.reconnect (midiId))
        {
            case PedalWatch::Reconnection::back:
                state = VerifyVersion;
                return true;

            case PedalWatch::Reconnection::stopped:
                return false;

            case PedalWatch::Reconnection::cannotTell:
                // Neither pedal's version is the outcome: the run fails and says why.
                retryCountdown = 0;
                controller->post (new message::UpdateStatus (message::pedalsNotToldApart));
                return false;

            case PedalWatch::Reconnection::gaveUp:
                break;
        }

        // Giving up moves the bar 0.05 on, which after a whole upload
        // (0.998) takes it past 1.0 (1.048; the bar shows it full): that is
        // what tells a give-up after a complete transfer, which ends the
        // worker, from one after a shorter run, which tries the
        // reconnection again.
        retryCountdown = 0;
        progress += reconnectGiveUpProgress;
        postProgress();
        controller->post (new message::UpdateStatus (message::updateFailed));
        return progress < 1.0;
    }

    bool Downloader::verifyVersion()
    {
        retryCountdown = versionAttempts;

        for (;;)
        {
            if (requestVersion())
                return false;

            if (pauseWorker (versionRetryPauseMs))
                return false;

            if (--retryCountdown == 0)
            {
                controller->post (new message::UpdateStatus (message::updateFailed));
                return false;
            }
        }
    }

    bool Downloader::readVersionAgain()
    {
        // Each request uses one of the attempts that VerifyVersion left.
        versionReadRequested = false;

        if (pauseWorker (versionRetryPauseMs))
            return false;

        while (retryCountdown > 0)
        {
            --retryCountdown;

            if (requestVersion())
                return false;

            if (pauseWorker (versionRetryPauseMs))
                return false;
        }

        // Set before the failure is posted: the Controller's search for the
        // pedal that follows it must find the worker done with the ports.
        state = Idle;
        controller->post (new message::UpdateStatus (message::updateFailed));
        return false;
    }

    bool Downloader::search()
    {
        pedalWatch.watch (midiId, searchRequested.exchange (false));
        return true;
    }

    bool Downloader::idle()
    {
        // No work: sleep until a stop request or a new run wakes the worker.
        clock.wait (wakeUp, -1);
        return true;
    }
} // namespace downloader
