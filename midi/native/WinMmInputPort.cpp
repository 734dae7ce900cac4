#include "midi/native/WinMmInputPort.h"

#include "midi/SysExAssembler.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace midi
{
namespace
{
    // The pedal's answers are short (11 to 13 bytes); a driver may hand
    // them over a few bytes, or one byte, a buffer, faster than buffers come
    // back: enough buffers for an answer in single bytes, each large enough
    // for a whole one. Longer SysEx is put together from several.
    constexpr int inputBufferBytes = 512;
    constexpr size_t inputBufferCount = 32;
    // How long closing an input waits for the driver to return its buffers.
    constexpr double inputReturnWaitMs = 1000.0;
    // How long an input is given after midiInStart before a request goes
    // out. Wine 8's ALSA driver subscribes to the sequencer port at
    // midiInOpen and drops only the events its reading thread takes before
    // midiInStart has marked the port recording; the Windows MIDI service's
    // WinMM driver (wdmaud2) drops only messages stamped before the start;
    // Microsoft's midiInStart page times input from the call, with no word
    // of a settling time. Both deliver what arrives once midiInStart has
    // returned (SysEx into the buffers added before it). Nothing is written
    // of when a classic kernel-streaming driver begins reading its device:
    // 50 ms covers one that begins late, once a search (every input waits
    // together, beside the 300 ms identity window).
    constexpr int inputStartMs = 50;

    /** An input port's state, shared by the port, its thread and the
        driver's callback.

        The driver's callback puts SysEx together and hands each complete
        message, and every other message, to the port's callback (so that a
        reply is there the moment the driver has it); it gives the buffers
        back to the port's thread ("MIDI input"), which hands them to the
        driver again: WinMM forbids midiInAddBuffer inside the callback. */
    struct InputCore
    {
        struct Buffer
        {
            MIDIHDR header{};
            std::array<char, inputBufferBytes> bytes{};
        };

        InputCore (const WinMmFunctions& f, runtime::Clock& c, juce::MidiInputCallback* cb)
            : winmm (f)
            , clock (c)
            , callback (cb)
        {
        }

        static void CALLBACK driverCallback (HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
        {
            auto* core = reinterpret_cast<InputCore*> (instance);
            if (message == MIM_DATA)
            {
                core->handleShort ((DWORD)param1);
                return;
            }
            if (message != MIM_LONGDATA && message != MIM_LONGERROR)
                return;

            auto* header = reinterpret_cast<MIDIHDR*> (param1);
            if (message == MIM_LONGDATA)
                core->assemble ((const juce::uint8*)header->lpData, (int)header->dwBytesRecorded);
            else
                core->dropPartSysEx(); // the driver lost bytes: what was gathered would splice two messages

            {
                const std::lock_guard<std::mutex> l (core->armLock);
                --core->heldByDriver;
                if (! core->tearingDown)
                    core->toArm.push_back (header);
            }
            core->armWake.notify_all();
        }

        /** Hands every buffer to the driver; false if one was refused. */
        bool armBuffers()
        {
            for (auto& b : buffers)
            {
                b.header.lpData = b.bytes.data();
                b.header.dwBufferLength = (DWORD)b.bytes.size();
                if (winmm.inPrepareHeader (handle, &b.header, sizeof (MIDIHDR)) != MMSYSERR_NOERROR)
                    return false;
                if (! arm (&b.header))
                    return false;
            }
            return true;
        }

        bool arm (MIDIHDR* header)
        {
            // Under addLock, so that no buffer goes to the driver once the
            // teardown has begun; armLock is not held in the driver's call,
            // as the callback takes it.
            const std::lock_guard<std::mutex> adding (addLock);
            {
                const std::lock_guard<std::mutex> l (armLock);
                if (tearingDown)
                    return false;
                ++heldByDriver;
            }
            header->dwBytesRecorded = 0;
            if (winmm.inAddBuffer (handle, header, sizeof (MIDIHDR)) == MMSYSERR_NOERROR)
                return true;
            const std::lock_guard<std::mutex> l (armLock);
            --heldByDriver;
            return false;
        }

        /** The port's thread: gives the buffers back to the driver. */
        void run()
        {
            for (;;)
            {
                std::vector<MIDIHDR*> taken;
                {
                    std::unique_lock<std::mutex> l (armLock);
                    armWake.wait (l, [this]
                                  { return quitting || ! toArm.empty(); });
                    if (quitting)
                        return;
                    taken.swap (toArm);
                }
                for (auto* header : taken)
                    arm (header);
            }
        }

        void handleShort (DWORD packed)
        {
            const auto status = (juce::uint8) (packed & 0xff);
            if (status < 0x80 || status == 0xf0 || status == 0xf7)
                return;
            const juce::uint8 bytes[3] = {status, (juce::uint8) ((packed >> 8) & 0x7f), (juce::uint8) ((packed >> 16) & 0x7f)};
            deliver (juce::MidiMessage (bytes, juce::MidiMessage::getMessageLengthFromFirstByte (status), clock.now() / 1000.0));
        }

        void dropPartSysEx() { sysEx.reset(); }

        /** The bytes of one returned buffer (the driver's callback). */
        void assemble (const juce::uint8* data, int size)
        {
            for (int i = 0; i < size; ++i)
                if (sysEx.add (data[i]))
                    deliver (juce::MidiMessage (sysEx.message().data(), (int) sysEx.message().size(), clock.now() / 1000.0));
        }

        void deliver (const juce::MidiMessage& message)
        {
            const juce::ScopedLock sl (deliveryLock);
            if (started)
                callback->handleIncomingMidiMessage (nullptr, message);
        }

        const WinMmFunctions& winmm;
        runtime::Clock& clock;
        juce::MidiInputCallback* const callback;
        HMIDIIN handle = nullptr;
        std::array<Buffer, inputBufferCount> buffers;
        std::thread thread;

        std::mutex addLock; // held while a buffer is handed to the driver
        std::mutex armLock;
        std::condition_variable armWake;
        std::vector<MIDIHDR*> toArm; // back from the driver, to be given to it again; guarded by armLock
        int heldByDriver = 0;        // guarded by armLock
        bool tearingDown = false;    // guarded by armLock
        bool quitting = false;       // guarded by armLock

        juce::CriticalSection deliveryLock;
        bool started = false; // guarded by deliveryLock

        SysExAssembler sysEx; // the driver's callback only (WinMM calls it for one port at a time)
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
            // WinMM's order: stop, reset (every buffer comes back), wait for
            // them, unprepare, close.
            stop();
            {
                const std::lock_guard<std::mutex> adding (core->addLock);
                const std::lock_guard<std::mutex> l (core->armLock);
                core->tearingDown = true;
                core->toArm.clear();
            }
            core->winmm.inReset (core->handle);

            const double end = core->clock.now() + inputReturnWaitMs;
            while (buffersInDriver() > 0 && core->clock.now() < end)
                core->clock.sleep (1);

            {
                const std::lock_guard<std::mutex> l (core->armLock);
                core->quitting = true;
            }
            core->armWake.notify_all();
            core->thread.join();

            bool allReleased = buffersInDriver() == 0;
            if (allReleased)
                for (auto& b : core->buffers)
                    allReleased = core->winmm.inUnprepareHeader (core->handle, &b.header, sizeof (MIDIHDR)) == MMSYSERR_NOERROR && allReleased;

            // Buffers the driver kept, and its callback's target, stay for good.
            if (! allReleased || core->winmm.inClose (core->handle) != MMSYSERR_NOERROR)
                keepForever (core);
        }

        juce::String getName() const override { return name; }

        void start() override
        {
            // The driver is called without deliveryLock: its callback takes that
            // lock, and the driver may hold its own while it calls back.
            if (isStarted() || core->winmm.inStart (core->handle) != MMSYSERR_NOERROR)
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
            core->winmm.inStop (core->handle);
        }

    private:
        bool isStarted()
        {
            const juce::ScopedLock sl (core->deliveryLock);
            return core->started;
        }

        int buffersInDriver()
        {
            const std::lock_guard<std::mutex> l (core->armLock);
            return core->heldByDriver;
        }

        std::shared_ptr<InputCore> core;
        const juce::String name;
    };
} // namespace

int winMmInputStartMilliseconds()
{
    return inputStartMs;
}

std::unique_ptr<InputPort> openWinMmInput (const WinMmFunctions& winmm, runtime::Clock& clock, UINT id, const juce::String& name, juce::MidiInputCallback* callback)
{
    auto core = std::make_shared<InputCore> (winmm, clock, callback);
    if (winmm.inOpen (&core->handle, id, (DWORD_PTR)&InputCore::driverCallback, (DWORD_PTR)core.get(), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
        return nullptr;

    core->thread = std::thread ([c = core.get()]
                                { c->run(); });
    auto port = std::make_unique<WinMmInputPort> (core, name);
    if (! core->armBuffers())
        return nullptr; // the port's destructor gives back what was handed over
    return port;
}
} // namespace midi
