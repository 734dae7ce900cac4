// A WinMM output as a port. The port's caller hands each driver call to the
// port's sender thread and waits for it through the clock, within a limit;
// the sender thread makes the calls and, once a port is closed or given up,
// its teardown; the driver's callback marks a header handed back.
#include "midi/native/WinMmOutputPort.h"

#include <atomic>
#include <condition_variable>
#include <functional>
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
        // Every other call returns at once from a driver that works: Wine's
        // ALSA driver takes the lock of a send that blocks for its reset and
        // close too, and the Windows MIDI service has blocked a send to a
        // device that had gone for 5 s. Past this the port is given up.
        constexpr double callLimitMs = 250.0;
        // After a reset the driver hands a held buffer back at once, if at all.
        constexpr double resetWaitMs = 100.0;
        // How long a caller waits, outside the clock, for the sender thread's
        // call, which normally returns at once; longer is waited for through
        // the clock.
        constexpr int callHandOverMs = 100;
        // A busy driver (MIDIERR_NOTREADY) is asked again this often, this far apart.
        constexpr int notReadyTries = 20;
        constexpr int notReadyPauseMs = 1;

        juce::String milliseconds (double ms)
        {
            return juce::String (juce::roundToInt (ms)) + " ms";
        }

        /** One SysEx message on its way: the header and the bytes it points
            to, owned here until the driver has handed them back. */
        struct PendingSend
        {
            std::vector<char> bytes;
            MIDIHDR header {};
            std::atomic<bool> queued { false };     // midiOutLongMsg took it (sender thread)
            std::atomic<bool> handedBack { false }; // set by the driver's callback
        };

        /** An output port's state, shared by the port (its caller's thread),
            the sender thread and the driver's callback. The sender thread owns
            the handle and makes every driver call; `lock` guards the fields
            below it; the callback touches only the atomics and the events. */
        class OutputCore final : public std::enable_shared_from_this<OutputCore>
        {
        public:
            /** One driver call, made on the sender thread with the port's handle. */
            using Call = std::function<MMRESULT (const WinMmFunctions&, HMIDIOUT&)>;

            OutputCore (const WinMmFunctions& f, runtime::Clock& c)
                : winmm (f)
                , clock (c)
            {
            }

            /** Starts the sender thread, which holds the core until it ends. */
            void startSender()
            {
                std::thread ([core = shared_from_this()] { core->serve(); })
                    .detach();
            }

            static void CALLBACK driverCallback (HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
            {
                // The driver's thread: only marks the header and wakes the waiters.
                if (message != MOM_DONE)
                    return;
                auto* core = reinterpret_cast<OutputCore*> (instance);
                auto* header = reinterpret_cast<MIDIHDR*> (param1);
                reinterpret_cast<PendingSend*> (header->dwUser)->handedBack = true;
                core->progress.signal();
                core->handedBack.signal();
            }

            /** Caller: has the sender thread make the call and waits for it
                until the clock's `end`. False when it has not returned by then:
                the port is given up, and the sender thread closes it once the
                call returns. */
            bool call (Call fn, double end, MMRESULT& result)
            {
                juce::uint64 ticket = 0;
                {
                    const std::lock_guard<std::mutex> l (lock);
                    if (givenUp)
                        return false;
                    job = std::move (fn);
                    ticket = ++asked;
                }
                work.notify_one();

                waitUntil ([&] { return returned >= ticket; },
                           end, true);

                const std::lock_guard<std::mutex> l (lock);
                if (returned >= ticket)
                {
                    result = lastResult;
                    return true;
                }
                giveUp();
                return false;
            }

            /** Caller: waits until the driver has handed the header back or
                the clock reaches `end`; true when it has. */
            bool awaitHandBack (const PendingSend& send, double end)
            {
                // Through the clock alone: the driver hands back as the message
                // leaves, which may be the clock's own doing.
                return waitUntil ([&] { return send.handedBack.load(); },
                                  end, false);
            }

            /** Caller: the header prepared for the send under way, or null;
                the teardown unprepares it. */
            void setPrepared (std::shared_ptr<PendingSend> send)
            {
                const std::lock_guard<std::mutex> l (lock);
                prepared = std::move (send);
            }

            /** Caller, as the port goes: has the sender thread close the port
                and waits for that within the call limit. A port whose call is
                still in the driver, or that is not closed in time, is kept as
                given up, and closed by the sender thread when the driver lets
                it. */
            void close()
            {
                {
                    const std::lock_guard<std::mutex> l (lock);
                    closing = true;
                    if (givenUp)
                        return;
                }
                work.notify_one();

                if (! waitUntil ([&] { return closed; },
                                 clock.now() + callLimitMs, true))
                {
                    const std::lock_guard<std::mutex> l (lock);
                    if (! closed)
                        giveUp();
                }
            }

            const WinMmFunctions& winmm;

        private:
            /** Caller, with the lock held: the port sends nothing more, and its
                state stays for the rest of the process, for the driver may
                still use it. */
            void giveUp()
            {
                givenUp = true;
                keepForever (shared_from_this());
            }

            /** Caller: waits for the condition (read under the lock), for a
                call outside the clock for the hand-over, then through the clock
                until `end`. */
            bool waitUntil (const std::function<bool()>& ready, double end, bool handOver)
            {
                if (handOver)
                {
                    std::unique_lock<std::mutex> l (lock);
                    const auto wait = std::chrono::milliseconds (juce::jlimit (0, callHandOverMs, juce::roundToInt (end - clock.now())));
                    if (done.wait_for (l, wait, ready))
                        return true;
                }

                for (;;)
                {
                    {
                        const std::lock_guard<std::mutex> l (lock);
                        if (ready())
                            return true;
                    }
                    const double left = end - clock.now();
                    if (left <= 0.0)
                        return false;
                    clock.wait (progress, left);
                }
            }

            /** The sender thread: makes each call it is handed, one at a time,
                and when the port is closed or given up, its teardown. It waits
                for work on a condition variable, never on the clock, which may
                be gone by the time a call given up returns. */
            void serve()
            {
                juce::Thread::setCurrentThreadName ("MIDI output");
                std::unique_lock<std::mutex> l (lock);
                for (;;)
                {
                    work.wait (l, [this] { return job != nullptr || closing || givenUp; });
                    if (job == nullptr)
                        break;

                    const auto fn = std::move (job);
                    job = nullptr;
                    l.unlock();
                    const auto result = fn (winmm, handle);
                    l.lock();
                    lastResult = result;
                    ++returned;
                    done.notify_all();
                    progress.signal();
                }

                l.unlock();
                tearDown();
            }

            /** The sender thread, once no call is in the driver: takes back a
                buffer the driver still holds (the only time it resets, which
                sends every channel's all-notes-off to the device), unprepares
                its header and closes the port. What the driver keeps stays for
                the rest of the process. */
            void tearDown()
            {
                std::shared_ptr<PendingSend> send;
                {
                    const std::lock_guard<std::mutex> l (lock);
                    send = std::move (prepared);
                }

                if (handle != nullptr)
                {
                    if (send != nullptr && send->queued && ! send->handedBack)
                    {
                        winmm.outReset (handle);
                        const auto until = juce::Time::getMillisecondCounterHiRes() + resetWaitMs;
                        while (! send->handedBack && juce::Time::getMillisecondCounterHiRes() < until)
                            handedBack.wait (juce::jmax (1, juce::roundToInt (until - juce::Time::getMillisecondCounterHiRes())));
                    }
                    if (send != nullptr && winmm.outUnprepareHeader (handle, &send->header, sizeof (MIDIHDR)) != MMSYSERR_NOERROR)
                        keepForever (send);
                    if (winmm.outClose (handle) != MMSYSERR_NOERROR)
                        keepForever (shared_from_this()); // a header is still queued: its callback may come
                    handle = nullptr;
                }

                {
                    const std::lock_guard<std::mutex> l (lock);
                    closed = true;
                }
                done.notify_all();
                progress.signal();
            }

            runtime::Clock& clock;          // the caller's only
            HMIDIOUT handle = nullptr;      // the sender thread's only
            juce::WaitableEvent progress;   // a call returned, the port closed, or the driver handed a header back
            juce::WaitableEvent handedBack; // the driver handed a header back

            std::mutex lock;
            std::condition_variable work; // a call, a close or the giving up for the sender thread
            std::condition_variable done; // a call returned, or the port closed
            Call job;                     // the call the sender thread is to make next
            juce::uint64 asked = 0, returned = 0;
            MMRESULT lastResult = MMSYSERR_NOERROR;
            std::shared_ptr<PendingSend> prepared;
            bool closing = false; // the port has gone
            bool givenUp = false; // a call did not return in time: nothing more is asked
            bool closed = false;  // the teardown is done
        };

        class WinMmOutputPort final : public OutputPort
        {
        public:
            explicit WinMmOutputPort (std::shared_ptr<OutputCore> c, runtime::Clock& cl)
                : core (std::move (c))
                , clock (cl)
            {
            }

            ~WinMmOutputPort() override { core->close(); }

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
            /** One driver call, back by the clock's `end`; false, with the
                failure said and the port given up, when it is not. */
            bool callDriver (const char* name, OutputCore::Call fn, double started, double end, MMRESULT& result)
            {
                if (core->call (std::move (fn), end, result))
                    return true;
                failure = juce::String (name) + " had not returned after " + milliseconds (clock.now() - started) + " (limit " + milliseconds (end - started) + "); the port was given up and is closed once the driver returns";
                broken = failure;
                return false;
            }

            /** A call with the limit of its own. */
            bool callDriver (const char* name, OutputCore::Call fn, MMRESULT& result)
            {
                const double started = clock.now();
                return callDriver (name, std::move (fn), started, started + callLimitMs, result);
            }

            bool sendShort (const juce::uint8* raw, int size)
            {
                DWORD packed = 0;
                for (int i = 0; i < size; ++i)
                    packed |= (DWORD) raw[i] << (8 * i);

                MMRESULT result = MIDIERR_NOTREADY;
                for (int tries = 0; tries < notReadyTries; ++tries)
                {
                    if (! callDriver (
                            "midiOutShortMsg", [packed] (const WinMmFunctions& w, HMIDIOUT& h) { return w.outShortMsg (h, packed); },
                            result))
                        return false;
                    if (result != MIDIERR_NOTREADY)
                        break;
                    clock.sleep (notReadyPauseMs);
                }

                if (result == MMSYSERR_NOERROR)
                    return true;
                failure = "midiOutShortMsg: " + errorText (result);
                return false;
            }

            /** Unprepares the send's header, or keeps it for good where the
                driver still holds it; false when the driver did not return. */
            bool release (const std::shared_ptr<PendingSend>& send, bool& letGo)
            {
                MMRESULT result = MMSYSERR_NOERROR;
                if (! callDriver (
                        "midiOutUnprepareHeader", [send] (const WinMmFunctions& w, HMIDIOUT& h) { return w.outUnprepareHeader (h, &send->header, sizeof (MIDIHDR)); },
                        result))
                    return false;
                letGo = result == MMSYSERR_NOERROR;
                if (! letGo)
                    keepForever (send);
                core->setPrepared (nullptr);
                return true;
            }

            bool sendLong (const juce::uint8* raw, int size)
            {
                auto send = std::make_shared<PendingSend>();
                send->bytes.assign (raw, raw + size);
                send->header.lpData = send->bytes.data();
                send->header.dwBufferLength = send->header.dwBytesRecorded = (DWORD) size;
                send->header.dwUser = (DWORD_PTR) send.get();

                const double start = clock.now();
                const double limit = winMmSendLimitMilliseconds (size);
                const double end = start + limit;
                const auto limitText = " (limit " + milliseconds (limit) + ")";

                // Named to the teardown first: a prepare that returns after the
                // port was given up is undone there (an unprepared header's
                // unprepare does nothing).
                core->setPrepared (send);
                MMRESULT result = MMSYSERR_NOERROR;
                if (! callDriver (
                        "midiOutPrepareHeader", [send] (const WinMmFunctions& w, HMIDIOUT& h) { return w.outPrepareHeader (h, &send->header, sizeof (MIDIHDR)); },
                        start, end, result))
                    return false;
                if (result != MMSYSERR_NOERROR)
                {
                    core->setPrepared (nullptr);
                    failure = "midiOutPrepareHeader: " + errorText (result);
                    return false;
                }

                // A busy driver is asked again, a bounded number of times.
                for (int tries = 0;; ++tries)
                {
                    if (! callDriver (
                            "midiOutLongMsg", [send] (const WinMmFunctions& w, HMIDIOUT& h) {
                                      const auto r = w.outLongMsg (h, &send->header, sizeof (MIDIHDR));
                                      send->queued = r == MMSYSERR_NOERROR;
                                      return r; },
                            start, end, result))
                        return false;
                    if (result != MIDIERR_NOTREADY || tries + 1 >= notReadyTries)
                        break;
                    clock.sleep (notReadyPauseMs);
                }

                bool letGo = false;
                if (result != MMSYSERR_NOERROR)
                {
                    // Never queued: the header is the sender's again.
                    const auto refused = "midiOutLongMsg: " + errorText (result);
                    if (! release (send, letGo))
                        return false;
                    failure = refused;
                    if (! letGo)
                        failure << "; the driver keeps the header: its " << size << " bytes stay allocated for the rest of the run";
                    return false;
                }

                // Queued: the driver hands the header back when the message is out.
                if (core->awaitHandBack (*send, end))
                {
                    if (! release (send, letGo))
                        return false;
                    if (letGo)
                        return true;
                    failure = "midiOutUnprepareHeader failed after the driver handed the header back";
                    broken = failure;
                    return false;
                }

                // The limit passed with the message still in the driver: a
                // reset takes it back, if the driver lets it go at all.
                const auto waited = milliseconds (clock.now() - start);
                if (! callDriver (
                        "midiOutReset", [] (const WinMmFunctions& w, HMIDIOUT& h) { return w.outReset (h); },
                        result))
                    return false;
                const bool back = core->awaitHandBack (*send, clock.now() + resetWaitMs);
                if (back && ! release (send, letGo))
                    return false;

                failure = "the driver did not hand the message back within " + waited + limitText + "; the port was reset";
                if (! back)
                    keepForever (send);
                if (! back || ! letGo)
                    failure << "; the driver still holds it: its header and " << size << " bytes stay allocated for the rest of the run";
                broken = failure;
                return false;
            }

            std::shared_ptr<OutputCore> core;
            runtime::Clock& clock;
            juce::String failure; // the caller's thread only
            juce::String broken;  // the caller's thread only: why the port sends nothing more
        };
    } // namespace

    double winMmSendLimitMilliseconds (int bytes)
    {
        return bytes * wireMillisecondsPerByte + sendMarginMs;
    }

    std::unique_ptr<OutputPort> openWinMmOutput (const WinMmFunctions& winmm, runtime::Clock& clock, UINT id)
    {
        auto core = std::make_shared<OutputCore> (winmm, clock);
        core->startSender();

        MMRESULT result = MMSYSERR_NOERROR;
        const auto callback = (DWORD_PTR) &OutputCore::driverCallback;
        const auto instance = (DWORD_PTR) core.get();
        const bool returned = core->call ([id, callback, instance] (const WinMmFunctions& w, HMIDIOUT& h) {
                                          const auto r = w.outOpen (&h, id, callback, instance, CALLBACK_FUNCTION);
                                          if (r != MMSYSERR_NOERROR)
                                              h = nullptr;
                                          return r; },
                                          clock.now() + callLimitMs, result);
        if (! returned)
            return nullptr; // given up: closed by the sender thread if the open succeeds after all
        if (result != MMSYSERR_NOERROR)
        {
            core->close(); // ends the sender thread
            return nullptr;
        }
        return std::make_unique<WinMmOutputPort> (core, clock);
    }
} // namespace midi
