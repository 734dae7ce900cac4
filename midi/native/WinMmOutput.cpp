#include "midi/native/WinMmOutput.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace midi
{
namespace winmm
{
    namespace
    {
        // After a reset the driver hands a held buffer back at once, if at all.
        constexpr double resetWaitMs = 100.0;
        // A busy driver (MIDIERR_NOTREADY) is asked again this often, this far apart.
        constexpr int notReadyTries = 20;
        constexpr int notReadyPauseMs = 1;
        // A driver that marks a header done without calling back is looked at this often.
        constexpr double doneLookMs = 20.0;

        /** One SysEx message on its way: the header and the bytes it points
            to, owned here until the driver has handed them back. */
        struct PendingSend
        {
            std::vector<char> bytes;
            MIDIHDR header{};
            std::atomic<bool> handedBack{false}; // set by the driver's callback
            juce::WaitableEvent back{true};      // signalled with it

            bool isBack() const
            {
                // A driver may mark the header done without calling back.
                return handedBack || (((volatile const DWORD&)header.dwFlags) & MHDR_DONE) != 0;
            }
        };

        /** What the port's thread made of one midiOutLongMsg, guarded by lock. */
        struct LongCall
        {
            enum class Stage
            {
                waiting,
                preparing,
                inDriver,
                returned
            };

            std::mutex lock;
            Stage stage = Stage::waiting;
            MMRESULT result = MMSYSERR_NOERROR;
            bool prepared = false;
        };

        /** An output port's state, shared by the port, the jobs of its
            thread and the driver's callback. The handle and every driver
            call are the port's thread's; the callback only marks the header
            and wakes the sender and that thread. */
        struct OutputCore : std::enable_shared_from_this<OutputCore>
        {
            OutputCore (const WinMmFunctions& f, std::shared_ptr<ClockLink> c)
                : winmm (f)
                , thread (std::move (c), {})
            {
            }

            static void CALLBACK driverCallback (HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
            {
                if (message != MOM_DONE)
                    return;
                auto* header = reinterpret_cast<MIDIHDR*> (param1);
                auto* pending = reinterpret_cast<PendingSend*> (header->dwUser);
                pending->handedBack = true;
                pending->back.signal();
                reinterpret_cast<OutputCore*> (instance)->thread.wake();
            }

            /** The port's thread: prepares the header once, then hands the message to the driver. */
            void callLongMsg (PendingSend& pending, LongCall& call)
            {
                {
                    const std::lock_guard<std::mutex> l (call.lock);
                    call.stage = call.prepared ? LongCall::Stage::inDriver : LongCall::Stage::preparing;
                }
                MMRESULT r = MMSYSERR_NOERROR;
                if (! call.prepared)
                {
                    r = winmm.outPrepareHeader (handle, &pending.header, sizeof (MIDIHDR));
                    const std::lock_guard<std::mutex> l (call.lock);
                    call.prepared = r == MMSYSERR_NOERROR;
                    call.stage = call.prepared ? LongCall::Stage::inDriver : LongCall::Stage::returned;
                    call.result = r;
                }
                if (call.prepared)
                    r = winmm.outLongMsg (handle, &pending.header, sizeof (MIDIHDR));
                const std::lock_guard<std::mutex> l (call.lock);
                call.stage = LongCall::Stage::returned;
                call.result = r;
            }

            /** The port's thread: lets the header go, or keeps it for the
                process where the driver holds it. True when it was let go. */
            bool release (const std::shared_ptr<PendingSend>& pending)
            {
                if (winmm.outUnprepareHeader (handle, &pending->header, sizeof (MIDIHDR)) == MMSYSERR_NOERROR)
                    return true;
                keepForever (pending);
                return false;
            }

            /** The port's thread, after the sender has given the port up:
                once the driver's call has returned, the message gets its
                own time to go out; only a buffer still outstanding then is
                reset. */
            void settleAbandoned (const std::shared_ptr<PendingSend>& pending, LongCall& call)
            {
                auto& clock = thread.getClock();
                bool queued = false, prepared = false;
                {
                    const std::lock_guard<std::mutex> l (call.lock);
                    prepared = call.prepared;
                    queued = call.stage == LongCall::Stage::returned && call.result == MMSYSERR_NOERROR;
                }
                if (! prepared)
                    return;
                if (queued)
                {
                    const double end = clock.now() + sendLimitMilliseconds ((int)pending->bytes.size());
                    while (! pending->isBack() && clock.now() < end)
                        thread.waitForWake (std::min (doneLookMs, end - clock.now()));
                    if (! pending->isBack())
                    {
                        winmm.outReset (handle);
                        const double resetEnd = clock.now() + resetWaitMs;
                        while (! pending->isBack() && clock.now() < resetEnd)
                            thread.waitForWake (resetEnd - clock.now());
                    }
                    if (! pending->isBack())
                    {
                        keepForever (pending);
                        return;
                    }
                }
                release (pending);
            }

            /** The port's thread: closes the handle, or keeps the port for
                the process where the driver still holds a header. */
            void close()
            {
                if (winmm.outClose (handle) != MMSYSERR_NOERROR)
                    keepForever (shared_from_this());
                thread.finish();
            }

            const WinMmFunctions& winmm;
            PortThread thread;
            HMIDIOUT handle = nullptr; // the port's thread's, once opened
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
                // After the jobs handed over before it; waited for only
                // while the driver answers.
                auto c = core;
                core->thread.call ([c]
                                   { c->close(); },
                                   broken.isEmpty() ? callLimitMs : 0.0);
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

                auto result = std::make_shared<std::atomic<MMRESULT>> (MIDIERR_NOTREADY);
                for (int tries = 0; tries < notReadyTries && *result == MIDIERR_NOTREADY; ++tries)
                {
                    if (tries > 0)
                        core->thread.getClock().sleep (notReadyPauseMs);
                    if (! core->thread.call ([c = core, packed, result]
                                             { *result = c->winmm.outShortMsg (c->handle, packed); },
                                             callLimitMs))
                    {
                        failure = broken = "midiOutShortMsg had not returned within " + juce::String (juce::roundToInt (callLimitMs)) + " ms; the port is given up";
                        return false;
                    }
                }
                if (*result == MMSYSERR_NOERROR)
                    return true;
                failure = "midiOutShortMsg: " + errorText (*result);
                return false;
            }

            /** The limit passed with the driver still holding the call or
                the message: the port's thread settles what it can once the
                driver lets it, and the port is closed after that. */
            bool giveUp (const juce::String& what, const std::shared_ptr<PendingSend>& pending, const std::shared_ptr<LongCall>& call)
            {
                core->thread.post ([c = core, pending, call]
                                   { c->settleAbandoned (pending, *call); });
                failure = what + "; the port is given up and closed once the driver lets it";
                broken = failure;
                return false;
            }

            bool sendLong (const juce::uint8* raw, int size)
            {
                auto pending = std::make_shared<PendingSend>();
                pending->bytes.assign (raw, raw + size);
                pending->header.lpData = pending->bytes.data();
                pending->header.dwBufferLength = pending->header.dwBytesRecorded = (DWORD)size;
                pending->header.dwUser = (DWORD_PTR)pending.get();

                auto& clock = core->thread.getClock();
                const double start = clock.now();
                const double limit = sendLimitMilliseconds (size);
                const double end = start + limit;
                const auto waited = [&]
                {
                    return juce::String (juce::roundToInt (clock.now() - start)) + " ms (limit " + juce::String (juce::roundToInt (limit)) + " ms)";
                };

                // A busy driver is asked again, a bounded number of times.
                auto call = std::make_shared<LongCall>();
                MMRESULT result = MIDIERR_NOTREADY;
                for (int tries = 0; tries < notReadyTries && result == MIDIERR_NOTREADY; ++tries)
                {
                    if (tries > 0)
                        clock.sleep (notReadyPauseMs);
                    if (! core->thread.call ([c = core, pending, call]
                                             { c->callLongMsg (*pending, *call); },
                                             end - clock.now()))
                    {
                        const std::lock_guard<std::mutex> l (call->lock);
                        const auto* name = call->stage == LongCall::Stage::preparing ? "midiOutPrepareHeader"
                                           : call->stage == LongCall::Stage::inDriver ? "midiOutLongMsg"
                                                                                      : "the port's previous call into the driver";
                        return giveUp (juce::String (name) + " had not returned after " + waited(), pending, call);
                    }
                    const std::lock_guard<std::mutex> l (call->lock);
                    result = call->result;
                    if (! call->prepared)
                    {
                        failure = "midiOutPrepareHeader: " + errorText (result);
                        return false;
                    }
                }

                if (result != MMSYSERR_NOERROR)
                {
                    // Never queued: the header is ours again.
                    failure = "midiOutLongMsg: " + errorText (result);
                    auto released = std::make_shared<std::atomic<bool>> (false);
                    if (! core->thread.call ([c = core, pending, released]
                                             { *released = c->release (pending); },
                                             callLimitMs)
                        || ! *released)
                    {
                        failure << "; the driver keeps the header: its " << size << " bytes stay allocated for the rest of the run";
                        broken = failure;
                    }
                    return false;
                }

                // Queued: the driver hands the header back once the message is out.
                while (! pending->isBack() && clock.now() < end)
                    clock.wait (pending->back, std::min (doneLookMs, end - clock.now()));
                if (! pending->isBack())
                    return giveUp ("the driver did not hand the message back within " + waited(), pending, call);

                auto released = std::make_shared<std::atomic<bool>> (false);
                if (core->thread.call ([c = core, pending, released]
                                       { *released = c->release (pending); },
                                       callLimitMs)
                    && *released)
                    return true;
                failure = "midiOutUnprepareHeader failed after the driver handed the header back";
                broken = failure;
                return false;
            }

            std::shared_ptr<OutputCore> core;
            juce::String failure; // the sender's thread only
            juce::String broken;  // the sender's thread only: why the port sends nothing more
        };

        /** The open's outcome, shared by the opener and the port's thread, guarded by lock. */
        struct Opening
        {
            std::mutex lock;
            bool returned = false, abandoned = false;
            MMRESULT result = MMSYSERR_NOERROR;
        };
    } // namespace

    std::unique_ptr<OutputPort> openOutput (const WinMmFunctions& functions, std::shared_ptr<ClockLink> clock, UINT id)
    {
        auto core = std::make_shared<OutputCore> (functions, std::move (clock));
        auto opening = std::make_shared<Opening>();
        core->thread.call ([core, opening, id]
                           {
                               const auto r = core->winmm.outOpen (&core->handle, id, (DWORD_PTR)&OutputCore::driverCallback, (DWORD_PTR)core.get(), CALLBACK_FUNCTION);
                               const std::lock_guard<std::mutex> l (opening->lock);
                               opening->returned = true;
                               opening->result = r;
                               if (opening->abandoned && r == MMSYSERR_NOERROR)
                                   core->close(); // the opener has gone: the port is let go at once
                               else if (r != MMSYSERR_NOERROR)
                                   core->thread.finish(); },
                           callLimitMs);

        const std::lock_guard<std::mutex> l (opening->lock);
        if (! opening->returned)
        {
            opening->abandoned = true;
            return nullptr;
        }
        if (opening->result != MMSYSERR_NOERROR)
            return nullptr;
        return std::make_unique<WinMmOutputPort> (std::move (core));
    }
} // namespace winmm
} // namespace midi
