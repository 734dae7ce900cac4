#include "midi/native/WinMmOutputPort.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace midi
{
namespace
{
    // A SysEx message takes 10 bits a byte at MIDI's 31250 baud on a DIN
    // cable; USB devices take it faster. The margin covers the scheduler,
    // a USB bus shared with other devices and the Windows MIDI service's
    // hand-over between processes. For a 600-byte data message the limit
    // is 692 ms: a send that fails on it, and the update's end, still
    // come within 2 s of the pedal's loss.
    constexpr double wireMillisecondsPerByte = 10.0 * 1000.0 / 31250.0;
    constexpr double sendMarginMs = 500.0;
    // After a reset the driver hands a held buffer back at once, if at all.
    constexpr double resetWaitMs = 100.0;
    // How long a sender waits, outside the clock, for the thread of its
    // driver call, which normally returns at once.
    constexpr int callHandOverMs = 100;
    // A busy driver (MIDIERR_NOTREADY) is asked again this often, this far apart.
    constexpr int notReadyTries = 20;
    constexpr int notReadyPauseMs = 1;

    /** One SysEx message on its way: the header and the bytes it points
        to, owned here until the driver has handed them back. */
    struct PendingSend
    {
        std::vector<char> bytes;
        MIDIHDR header{};
        std::atomic<bool> handedBack{false}; // set by the driver's callback
    };

    /** One midiOutLongMsg under way on a thread of its own ("MIDI output"),
        so that a call that blocks cannot hold the sender past its limit.
        The lock guards the rest. */
    struct LongMsgCall
    {
        std::mutex lock;
        std::condition_variable done;
        bool returned = false;
        MMRESULT result = MMSYSERR_NOERROR;
        bool senderGaveUp = false; // the send's limit passed while the call was made
    };

    /** An output port's state, shared by the port, the threads of its calls
        and the driver's callback. */
    struct OutputCore
    {
        OutputCore (const WinMmFunctions& f, runtime::Clock& c)
            : winmm (f)
            , clock (c)
        {
        }

        static void CALLBACK driverCallback (HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
        {
            // The driver's thread: only marks the header and wakes the sender.
            if (message != MOM_DONE)
                return;
            auto* core = reinterpret_cast<OutputCore*> (instance);
            auto* header = reinterpret_cast<MIDIHDR*> (param1);
            reinterpret_cast<PendingSend*> (header->dwUser)->handedBack = true;
            core->progress.signal();
        }

        /** Unprepares the header, or keeps it for good where the driver
            still holds it. True when it was let go. */
        bool release (const std::shared_ptr<PendingSend>& send)
        {
            if (winmm.outUnprepareHeader (handle, &send->header, sizeof (MIDIHDR)) == MMSYSERR_NOERROR)
                return true;
            keepForever (send);
            return false;
        }

        const WinMmFunctions& winmm;
        runtime::Clock& clock;
        HMIDIOUT handle = nullptr;
        std::atomic<int> callsInside{0}; // calls into the driver that have not returned
        juce::WaitableEvent progress;    // a call returned, or the driver handed a header back
    };

    class WinMmOutputPort final : public OutputPort
    {
    public:
        explicit WinMmOutputPort (std::shared_ptr<OutputCore> c)
            : core (std::move (c))
        {
        }

        ~WinMmOutputPort() override
        {
            if (core->callsInside > 0)
            {
                // A driver call has not returned: the handle cannot be closed
                // under it. The port's state and the handle are kept until
                // the process ends.
                keepForever (core);
                return;
            }

            core->winmm.outReset (core->handle);
            if (core->winmm.outClose (core->handle) != MMSYSERR_NOERROR)
                keepForever (core); // a header is still queued: its callback may come
        }

        bool sendMessageNow (const juce::MidiMessage& message) override
        {
            if (broken.isNotEmpty())
            {
                failure = "not sent: the port failed before (" + broken + ")";
                return false;
            }

            const auto* raw = message.getRawData();
            const int size = message.getRawDataSize();

            if (size <= 3 && ! message.isSysEx())
                return sendShort (raw, size);

            return sendLong (raw, size);
        }

        juce::String describeLastFailure() const override { return failure; }

    private:
        bool sendShort (const juce::uint8* raw, int size)
        {
            DWORD packed = 0;
            for (int i = 0; i < size; ++i)
                packed |= (DWORD)raw[i] << (8 * i);

            MMRESULT result = MIDIERR_NOTREADY;
            for (int tries = 0; tries < notReadyTries; ++tries)
            {
                result = core->winmm.outShortMsg (core->handle, packed);
                if (result != MIDIERR_NOTREADY)
                    break;
                core->clock.sleep (notReadyPauseMs);
            }

            if (result == MMSYSERR_NOERROR)
                return true;
            failure = "midiOutShortMsg: " + errorText (result);
            return false;
        }

        /** Makes one midiOutLongMsg on a thread of its own and waits for it
            to return, up to the end of the send's limit. The call normally
            returns at once: that short wait is a hand-over, not a pause, and
            is made outside the clock; a call that takes longer is waited for
            through the clock. True when it returned, its result in `result`;
            false when the limit passed inside the driver, in which case the
            call's thread lets the header go once the call returns. */
        bool callLongMsg (const std::shared_ptr<PendingSend>& send, double end, MMRESULT& result)
        {
            auto call = std::make_shared<LongMsgCall>();
            core->progress.reset();
            ++core->callsInside;

            std::thread thread ([c = core, send, call]
                                {
                                    const auto r = c->winmm.outLongMsg (c->handle, &send->header, sizeof (MIDIHDR));
                                    bool abandoned = false;
                                    {
                                        const std::lock_guard<std::mutex> l (call->lock);
                                        call->returned = true;
                                        call->result = r;
                                        abandoned = call->senderGaveUp;
                                    }
                                    --c->callsInside;
                                    call->done.notify_all();
                                    c->progress.signal();

                                    // The sender has reported the failure and gone.
                                    if (abandoned && (r != MMSYSERR_NOERROR || send->handedBack))
                                        c->release (send);
                                    else if (abandoned)
                                        keepForever (send); });

            {
                std::unique_lock<std::mutex> l (call->lock);
                call->done.wait_for (l, std::chrono::milliseconds (callHandOverMs), [&]
                                     { return call->returned; });
            }

            for (;;)
            {
                {
                    const std::lock_guard<std::mutex> l (call->lock);
                    if (call->returned)
                    {
                        result = call->result;
                        break;
                    }
                    if (core->clock.now() >= end)
                    {
                        call->senderGaveUp = true;
                        thread.detach();
                        return false;
                    }
                }
                core->clock.wait (core->progress, end - core->clock.now());
            }

            thread.join();
            return true;
        }

        bool sendLong (const juce::uint8* raw, int size)
        {
            auto send = std::make_shared<PendingSend>();
            send->bytes.assign (raw, raw + size);
            send->header.lpData = send->bytes.data();
            send->header.dwBufferLength = send->header.dwBytesRecorded = (DWORD)size;
            send->header.dwUser = (DWORD_PTR)send.get();

            const double start = core->clock.now();
            const double limit = winMmSendLimitMilliseconds (size);
            const double end = start + limit;
            const auto limitText = " (limit " + juce::String (juce::roundToInt (limit)) + " ms)";

            if (const auto prepared = core->winmm.outPrepareHeader (core->handle, &send->header, sizeof (MIDIHDR));
                prepared != MMSYSERR_NOERROR)
            {
                failure = "midiOutPrepareHeader: " + errorText (prepared);
                return false;
            }

            // A busy driver is asked again, a bounded number of times.
            MMRESULT result = MMSYSERR_NOERROR;
            bool returned = false;
            for (int tries = 0;; ++tries)
            {
                returned = callLongMsg (send, end, result);
                if (! returned || result != MIDIERR_NOTREADY || tries + 1 >= notReadyTries)
                    break;
                core->clock.sleep (notReadyPauseMs);
            }

            if (! returned)
            {
                // Inside the driver past the limit: the port is reset, and
                // the call's thread lets the header go when the call returns.
                core->winmm.outReset (core->handle);
                failure = "midiOutLongMsg had not returned after " + juce::String (juce::roundToInt (core->clock.now() - start)) + " ms" + limitText + "; the port was reset and sends nothing more";
                broken = failure;
                return false;
            }

            if (result != MMSYSERR_NOERROR)
            {
                // Never queued: the header is the sender's again.
                failure = "midiOutLongMsg: " + errorText (result);
                if (! core->release (send))
                    failure << "; the driver keeps the header: its " << size << " bytes stay allocated for the rest of the run";
                return false;
            }

            // Queued: the driver hands the header back when the message is out.
            while (! send->handedBack && core->clock.now() < end)
                core->clock.wait (core->progress, end - core->clock.now());

            if (send->handedBack)
            {
                if (core->release (send))
                    return true;
                failure = "midiOutUnprepareHeader failed after the driver handed the header back";
                broken = failure;
                return false;
            }

            // The limit passed with the message still in the driver.
            const auto waited = juce::String (juce::roundToInt (core->clock.now() - start));
            core->winmm.outReset (core->handle);
            const double resetEnd = core->clock.now() + resetWaitMs;
            while (! send->handedBack && core->clock.now() < resetEnd)
                core->clock.wait (core->progress, resetEnd - core->clock.now());

            failure = "the driver did not hand the message back within " + waited + " ms" + limitText + "; the port was reset";
            if (! send->handedBack)
                keepForever (send);
            if (! send->handedBack || ! core->release (send))
                failure << "; the driver still holds it: its header and " << size << " bytes stay allocated for the rest of the run";
            broken = failure;
            return false;
        }

        std::shared_ptr<OutputCore> core;
        juce::String failure; // the sender's thread only
        juce::String broken;  // the sender's thread only: why the port sends nothing more
    };
} // namespace

double winMmSendLimitMilliseconds (int bytes)
{
    return bytes * wireMillisecondsPerByte + sendMarginMs;
}

std::unique_ptr<OutputPort> openWinMmOutput (const WinMmFunctions& winmm, runtime::Clock& clock, UINT id)
{
    auto core = std::make_shared<OutputCore> (winmm, clock);
    if (winmm.outOpen (&core->handle, id, (DWORD_PTR)&OutputCore::driverCallback, (DWORD_PTR)core.get(), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
        return nullptr;
    return std::make_unique<WinMmOutputPort> (core);
}
} // namespace midi
