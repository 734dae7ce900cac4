#include "midi/native/WinMmInput.h"

#include <array>
#include <atomic>
#include <vector>

namespace midi
{
namespace winmm
{
    namespace
    {
        // The pedal's answers are short (11 to 13 bytes); a driver may hand
        // them over a few bytes, or one byte, a buffer, faster than buffers come
        // back: enough buffers for an answer in single bytes, each large enough
        // for a whole one. Longer SysEx is put together from several.
        constexpr int inputBufferBytes = 512;
        constexpr size_t inputBufferCount = 32;
        // A SysEx message longer than any the pedal sends is dropped.
        constexpr size_t longestIncomingSysEx = 65536;
        // What the callback notes for the port's thread: every buffer can be
        // back at once, beside a burst of short messages (clock, active
        // sensing), which are dropped beyond it.
        constexpr int noticeCapacity = 256;
        // A port whose buffers the driver keeps is looked at again this often.
        constexpr double keptBuffersLookMs = 1000.0;

        /** What the driver's callback passes on: a short message, or a buffer back. */
        struct Notice
        {
            UINT message = 0;
            DWORD_PTR param = 0;
        };

        /** An input port's state, shared by the port, the jobs of its thread
            and the driver's callback. The callback only writes notices
            (one writer: WinMM calls it for one port at a time) and wakes
            the thread; everything else is the port's thread's but
            `started`, guarded by deliveryLock. */
        struct InputCore : std::enable_shared_from_this<InputCore>
        {
            struct Buffer
            {
                MIDIHDR header{};
                std::array<char, inputBufferBytes> bytes{};
            };

            InputCore (const WinMmFunctions& f, std::shared_ptr<ClockLink> c, juce::MidiInputCallback* cb)
                : winmm (f)
                , callback (cb)
                , thread (std::move (c), [this]
                          { takeNotices(); })
            {
            }

            static void CALLBACK driverCallback (HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
            {
                if (message != MIM_DATA && message != MIM_LONGDATA && message != MIM_LONGERROR)
                    return;
                auto* core = reinterpret_cast<InputCore*> (instance);
                int start1, size1, start2, size2;
                core->fifo.prepareToWrite (1, start1, size1, start2, size2);
                if (size1 > 0)
                {
                    core->notices[(size_t)start1] = {message, param1};
                    core->fifo.finishedWrite (1);
                }
                core->thread.wake();
            }

            // The port's thread from here on.

            /** Hands every buffer to the driver; false if one was refused. */
            bool armBuffers()
            {
                for (auto& b : buffers)
                {
                    b.header.lpData = b.bytes.data();
                    b.header.dwBufferLength = (DWORD)b.bytes.size();
                    if (winmm.inPrepareHeader (handle, &b.header, sizeof (MIDIHDR)) != MMSYSERR_NOERROR)
                        return false;
                    ++prepared;
                    if (! arm (&b.header))
                        return false;
                }
                return true;
            }

            bool arm (MIDIHDR* header)
            {
                if (tearingDown)
                    return false;
                header->dwBytesRecorded = 0;
                if (winmm.inAddBuffer (handle, header, sizeof (MIDIHDR)) != MMSYSERR_NOERROR)
                    return false;
                ++heldByDriver;
                return true;
            }

            /** What the callback noted: messages to the port layer, buffers back to the driver. */
            void takeNotices()
            {
                int start1, size1, start2, size2;
                fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
                for (int i = 0; i < size1 + size2; ++i)
                    take (notices[(size_t)(i < size1 ? start1 + i : start2 + i - size1)]);
                fifo.finishedRead (size1 + size2);
            }

            void take (const Notice& notice)
            {
                if (notice.message == MIM_DATA)
                {
                    handleShort ((DWORD)notice.param);
                    return;
                }

                auto* header = reinterpret_cast<MIDIHDR*> (notice.param);
                --heldByDriver;
                if (notice.message == MIM_LONGDATA)
                    assemble ((const juce::uint8*)header->lpData, (int)header->dwBytesRecorded);
                else
                    sysEx.clear(); // an invalid or cut-off message: what was put together of it goes too
                arm (header);
            }

            void handleShort (DWORD packed)
            {
                const auto status = (juce::uint8)(packed & 0xff);
                if (status < 0x80 || status == 0xf0 || status == 0xf7)
                    return;
                const juce::uint8 bytes[3] = {status, (juce::uint8)((packed >> 8) & 0x7f), (juce::uint8)((packed >> 16) & 0x7f)};
                deliver (juce::MidiMessage (bytes, juce::MidiMessage::getMessageLengthFromFirstByte (status), thread.getClock().now() / 1000.0));
            }

            /** SysEx from pieces of any size: F0 starts a message, F7 ends it. */
            void assemble (const juce::uint8* data, int size)
            {
                for (int i = 0; i < size; ++i)
                {
                    const auto byte = data[i];
                    if (byte == 0xf0)
                    {
                        sysEx.assign (1, byte);
                    }
                    else if (sysEx.empty() || byte >= 0xf8)
                    {
                        continue; // the rest of a message whose start was lost, or real-time bytes
                    }
                    else if (byte == 0xf7)
                    {
                        sysEx.push_back (byte);
                        deliver (juce::MidiMessage (sysEx.data(), (int)sysEx.size(), thread.getClock().now() / 1000.0));
                        sysEx.clear();
                    }
                    else if (byte >= 0x80 || sysEx.size() >= longestIncomingSysEx)
                    {
                        sysEx.clear(); // another status byte: the message was cut off
                    }
                    else
                    {
                        sysEx.push_back (byte);
                    }
                }
            }

            void deliver (const juce::MidiMessage& message)
            {
                const juce::ScopedLock sl (deliveryLock);
                if (started)
                    callback->handleIncomingMidiMessage (nullptr, message);
            }

            /** WinMM's order: stop, reset (every buffer comes back), wait
                for them, unprepare, close; where the driver keeps buffers,
                the port is kept and closed once they are back. */
            void close()
            {
                winmm.inStop (handle);
                tearingDown = true;
                winmm.inReset (handle);
                sysEx.clear();

                // The closer has waited its limit and gone where this takes
                // longer: the port's thread stays with the port until then.
                for (takeNotices(); heldByDriver > 0; takeNotices())
                    thread.waitForWake (keptBuffersLookMs);

                bool released = true;
                for (int i = 0; i < prepared; ++i)
                    released = winmm.inUnprepareHeader (handle, &buffers[(size_t)i].header, sizeof (MIDIHDR)) == MMSYSERR_NOERROR && released;
                if (! released || winmm.inClose (handle) != MMSYSERR_NOERROR)
                    keepForever (shared_from_this()); // buffers the driver kept, and its callback's target
                thread.finish();
            }

            const WinMmFunctions& winmm;
            juce::MidiInputCallback* const callback;
            PortThread thread;
            HMIDIIN handle = nullptr;
            std::array<Buffer, inputBufferCount> buffers;
            int prepared = 0;          // buffers prepared, from the first
            int heldByDriver = 0;      // buffers the driver has
            bool tearingDown = false;  // no buffer goes to the driver any more
            std::vector<juce::uint8> sysEx; // the message being put together

            juce::AbstractFifo fifo{noticeCapacity};
            std::array<Notice, (size_t)noticeCapacity> notices; // written by the callback, read by the port's thread, through fifo

            juce::CriticalSection deliveryLock;
            bool started = false; // guarded by deliveryLock
        };

        class WinMmInputPort final : public InputPort
        {
        public:
            WinMmInputPort (std::shared_ptr<InputCore> c, juce::String portName)
                : core (std::move (c))
                , name (std::move (portName))
            {
            }

            ~WinMmInputPort() override
            {
                // No delivery after this; the driver's calls on the port's thread.
                {
                    const juce::ScopedLock sl (core->deliveryLock);
                    core->started = false;
                }
                auto c = core;
                core->thread.call ([c]
                                   { c->close(); },
                                   givenUp ? 0.0 : callLimitMs);
            }

            juce::String getName() const override { return name; }

            void start() override
            {
                if (givenUp || isStarted())
                    return;
                auto result = std::make_shared<std::atomic<MMRESULT>> (MMSYSERR_ERROR);
                if (! core->thread.call ([c = core, result]
                                         { *result = c->winmm.inStart (c->handle); },
                                         callLimitMs))
                {
                    givenUp = true;
                    return;
                }
                if (*result != MMSYSERR_NOERROR)
                    return;
                const juce::ScopedLock sl (core->deliveryLock);
                core->started = true;
            }

            void stop() override
            {
                {
                    // Waits for a delivery under way; none comes after this.
                    const juce::ScopedLock sl (core->deliveryLock);
                    if (! core->started)
                        return;
                    core->started = false;
                }
                if (! givenUp && ! core->thread.call ([c = core]
                                                      { c->winmm.inStop (c->handle); },
                                                      callLimitMs))
                    givenUp = true;
            }

        private:
            bool isStarted()
            {
                const juce::ScopedLock sl (core->deliveryLock);
                return core->started;
            }

            std::shared_ptr<InputCore> core;
            const juce::String name;
            bool givenUp = false; // the owner's thread only: a call did not return within its limit
        };

        /** The open's outcome, shared by the opener and the port's thread, guarded by lock. */
        struct Opening
        {
            std::mutex lock;
            bool returned = false, abandoned = false, opened = false, armed = false;
        };
    } // namespace

    std::unique_ptr<InputPort> openInput (const WinMmFunctions& functions, std::shared_ptr<ClockLink> clock, UINT id,
                                          const juce::String& name, juce::MidiInputCallback* callback)
    {
        auto core = std::make_shared<InputCore> (functions, std::move (clock), callback);
        auto opening = std::make_shared<Opening>();
        core->thread.call ([core, opening, id]
                           {
                               const bool opened = core->winmm.inOpen (&core->handle, id, (DWORD_PTR)&InputCore::driverCallback, (DWORD_PTR)core.get(), CALLBACK_FUNCTION) == MMSYSERR_NOERROR;
                               const bool armed = opened && core->armBuffers();
                               const std::lock_guard<std::mutex> l (opening->lock);
                               opening->returned = true;
                               opening->opened = opened;
                               opening->armed = armed;
                               if (opened && (opening->abandoned || ! armed))
                                   core->close(); // given back at once: the opener has gone, or a buffer was refused
                               else if (! opened)
                                   core->thread.finish(); },
                           callLimitMs);

        const std::lock_guard<std::mutex> l (opening->lock);
        if (! opening->returned)
        {
            opening->abandoned = true;
            return nullptr;
        }
        if (! opening->armed)
            return nullptr;
        return std::make_unique<WinMmInputPort> (std::move (core), name);
    }
} // namespace winmm
} // namespace midi
