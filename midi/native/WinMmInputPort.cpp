// A WinMM input port: its thread ("MIDI input"), which makes every call
// into the driver and delivers what came in; the driver's callback, which
// only hands that over; and the port, which the Downloader's worker or the
// message thread opens, starts, stops and closes, waiting for each call
// through the clock up to its limit.

#include "midi/native/WinMmInputPort.h"

#include "midi/SysExAssembler.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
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
        // The limits of the calls into the driver, each waited for through the
        // clock. An open prepares and adds every buffer, and under the Windows
        // MIDI service sets up an endpoint in another process; a start or a
        // stop only flips the port's state. The close is stop, reset, every
        // buffer back (the driver hands them back at the reset, if at all: a
        // second, as always), unprepare and close.
        constexpr double openLimitMs = 1000.0;
        constexpr double callLimitMs = 500.0;
        constexpr double closeLimitMs = 1500.0;
        // How long a caller waits, outside the clock, for the port's thread,
        // which normally answers at once: a hand-over, not a pause. Counted
        // in the call's limit, and no longer than the shortest, so that it
        // never lengthens one; long enough for a machine that is slow to run
        // the thread.
        constexpr int handOverMs = 500;
        // How long an input is given after midiInStart before a request goes
        // out, for a driver that begins reading its device late: see
        // docs/PLATFORMS.md, "When a WinMM input hears".
        constexpr int inputStartMs = 50;

        /** An input port's state, shared by the port, its thread ("MIDI
            input") and the driver's callback. The thread holds it while it
            runs; once the port has given it up, it is kept for the process.

            `lock` guards the hand-over between the three: what the driver
            handed over, the jobs, the count of buffers in the driver and
            whether the port has given up. `deliveryLock` guards the port's
            callback and clock, which the thread uses while the port lives and
            started it. The rest is the thread's alone. */
        struct InputCore
        {
            struct Buffer
            {
                MIDIHDR header {};
                std::array<char, inputBufferBytes> bytes {};
                bool prepared = false;
            };

            /** What the driver handed over: a short message, or a buffer back
                with its bytes (or with bytes it lost). */
            struct Arrival
            {
                UINT message;
                DWORD_PTR param;
            };

            enum class Job
            {
                open,
                start,
                stop,
                close
            };

            InputCore (const WinMmFunctions& f, UINT deviceId, runtime::Clock& c, juce::MidiInputCallback* cb)
                : winmm (f)
                , id (deviceId)
                , clock (&c)
                , callback (cb)
            {
                arrivals.reserve (inputBufferCount * 2);
            }

            static void CALLBACK driverCallback (HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
            {
                // The driver's thread: hands what came over and wakes the port's
                // thread; a buffer's bytes stay in the buffer, which is ours
                // until it is added again. Once the port has given up, only a
                // buffer's return counts.
                if (message != MIM_DATA && message != MIM_LONGDATA && message != MIM_LONGERROR)
                    return;
                auto* core = reinterpret_cast<InputCore*> (instance);
                {
                    const std::lock_guard<std::mutex> l (core->lock);
                    if (message != MIM_DATA)
                        --core->heldByDriver;
                    if (! core->givenUp)
                        core->arrivals.push_back ({ message, param1 });
                }
                core->wake.notify_all();
            }

            /** The port's thread, until the close: holds the core meanwhile. */
            static void run (std::shared_ptr<InputCore> self)
            {
                auto& c = *self;
                std::vector<Arrival> taken;
                taken.reserve (inputBufferCount * 2);
                for (;;)
                {
                    std::optional<Job> job;
                    {
                        std::unique_lock<std::mutex> l (c.lock);
                        c.wake.wait (l, [&c] { return ! c.arrivals.empty() || ! c.jobs.empty(); });
                        taken.swap (c.arrivals);
                        if (! c.jobs.empty())
                        {
                            job = c.jobs.front();
                            c.jobs.pop_front();
                        }
                    }
                    for (const auto& arrival : taken)
                        c.take (arrival);
                    taken.clear();

                    if (job.has_value() && ! c.perform (*job, self))
                        return;
                }
            }

            /** One job on the port's thread; false once the port is closed. */
            bool perform (Job job, const std::shared_ptr<InputCore>& self)
            {
                MMRESULT result = MMSYSERR_NOERROR;
                switch (job)
                {
                    case Job::open:
                        result = winmm.inOpen (&handle, id, (DWORD_PTR) &driverCallback, (DWORD_PTR) this, CALLBACK_FUNCTION);
                        if (result != MMSYSERR_NOERROR)
                            handle = nullptr;
                        else if (! armBuffers())
                            result = MMSYSERR_ERROR;
                        break;
                    case Job::start:
                        sysEx.reset(); // nothing gathered before the stop belongs to what comes now
                        result = winmm.inStart (handle);
                        recording = result == MMSYSERR_NOERROR;
                        break;
                    case Job::stop:
                        result = winmm.inStop (handle);
                        recording = false;
                        break;
                    case Job::close:
                        closeDriver (self);
                        break;
                }
                {
                    const std::lock_guard<std::mutex> l (lock);
                    ++jobsDone;
                    lastResult = result;
                }
                jobDone.notify_all();
                jobFinished.signal();
                return job != Job::close;
            }

            /** Hands every buffer to the driver; false if one was refused. */
            bool armBuffers()
            {
                for (auto& b : buffers)
                {
                    b.header.lpData = b.bytes.data();
                    b.header.dwBufferLength = (DWORD) b.bytes.size();
                    if (winmm.inPrepareHeader (handle, &b.header, sizeof (MIDIHDR)) != MMSYSERR_NOERROR)
                        return false;
                    b.prepared = true;
                    if (! arm (&b.header))
                        return false;
                }
                return true;
            }

            bool arm (MIDIHDR* header)
            {
                {
                    const std::lock_guard<std::mutex> l (lock);
                    if (tearingDown || givenUp)
                        return false;
                    ++heldByDriver;
                }
                header->dwBytesRecorded = 0;
                if (winmm.inAddBuffer (handle, header, sizeof (MIDIHDR)) == MMSYSERR_NOERROR)
                    return true;
                const std::lock_guard<std::mutex> l (lock);
                --heldByDriver;
                return false;
            }

            /** WinMM's order: stop, reset (every buffer comes back), wait for
                them, unprepare, close. The wait has no limit here: the port's
                owner has its own, and past it this thread closes the port
                whenever the driver lets it. */
            void closeDriver (const std::shared_ptr<InputCore>& self)
            {
                if (handle == nullptr)
                    return;
                if (recording)
                    winmm.inStop (handle);
                recording = false;
                {
                    const std::lock_guard<std::mutex> l (lock);
                    tearingDown = true;
                }
                winmm.inReset (handle);
                {
                    std::unique_lock<std::mutex> l (lock);
                    wake.wait (l, [this] { return heldByDriver <= 0; });
                    arrivals.clear();
                }

                bool released = true;
                for (auto& b : buffers)
                    if (b.prepared)
                        released = winmm.inUnprepareHeader (handle, &b.header, sizeof (MIDIHDR)) == MMSYSERR_NOERROR && released;

                // Buffers the driver kept, and its callback's target, stay for good.
                if (! released || winmm.inClose (handle) != MMSYSERR_NOERROR)
                    keepForever (self);
            }

            void take (const Arrival& arrival)
            {
                if (arrival.message == MIM_DATA)
                {
                    handleShort ((DWORD) arrival.param);
                    return;
                }
                auto* header = reinterpret_cast<MIDIHDR*> (arrival.param);
                if (arrival.message == MIM_LONGDATA)
                    assemble ((const juce::uint8*) header->lpData, (int) header->dwBytesRecorded);
                else
                    sysEx.reset(); // the driver lost bytes: what was gathered would splice two messages
                arm (header);
            }

            void handleShort (DWORD packed)
            {
                const auto status = (juce::uint8) (packed & 0xff);
                if (status < 0x80 || status == 0xf0 || status == 0xf7)
                    return;
                const juce::uint8 bytes[3] = { status, (juce::uint8) ((packed >> 8) & 0x7f), (juce::uint8) ((packed >> 16) & 0x7f) };
                deliver (bytes, juce::MidiMessage::getMessageLengthFromFirstByte (status));
            }

            void assemble (const juce::uint8* data, int size)
            {
                for (int i = 0; i < size; ++i)
                    if (sysEx.add (data[i]))
                        deliver (sysEx.message().data(), (int) sysEx.message().size());
            }

            void deliver (const juce::uint8* bytes, int size)
            {
                const juce::ScopedLock sl (deliveryLock);
                if (started && callback != nullptr)
                    callback->handleIncomingMidiMessage (nullptr, juce::MidiMessage (bytes, size, clock->now() / 1000.0));
            }

            const WinMmFunctions& winmm;
            const UINT id;
            HMIDIIN handle = nullptr;
            std::array<Buffer, inputBufferCount> buffers;
            std::thread thread;     // the port's, which joins or detaches it
            bool recording = false; // the port's thread only
            SysExAssembler sysEx;   // the port's thread only

            std::mutex lock;
            std::condition_variable wake;           // the port's thread waits here for work
            std::condition_variable jobDone;        // a caller's hand-over wait
            juce::WaitableEvent jobFinished;        // a caller's wait through the clock
            std::vector<Arrival> arrivals;          // guarded by lock
            std::deque<Job> jobs;                   // guarded by lock
            int jobsAsked = 0, jobsDone = 0;        // guarded by lock
            MMRESULT lastResult = MMSYSERR_NOERROR; // guarded by lock: the result of the latest job done
            int heldByDriver = 0;                   // guarded by lock
            bool tearingDown = false;               // guarded by lock
            bool givenUp = false;                   // guarded by lock

            juce::CriticalSection deliveryLock;
            runtime::Clock* clock;             // guarded by deliveryLock; null once the port has gone
            juce::MidiInputCallback* callback; // guarded by deliveryLock; null once the port has gone
            bool started = false;              // guarded by deliveryLock
        };

        class WinMmInputPort final : public InputPort
        {
        public:
            WinMmInputPort (std::shared_ptr<InputCore> c, runtime::Clock& cl, juce::String portName)
                : core (std::move (c))
                , clock (cl)
                , name (std::move (portName))
            {
            }

            ~WinMmInputPort() override
            {
                {
                    // Waits for a delivery under way; after this the thread
                    // touches neither the callback nor the clock.
                    const juce::ScopedLock sl (core->deliveryLock);
                    core->started = false;
                    core->callback = nullptr;
                    core->clock = nullptr;
                }

                if (! givenUp && call (InputCore::Job::close, closeLimitMs))
                {
                    core->thread.join(); // it has closed the port and is returning
                    return;
                }

                // A call or a buffer is still in the driver: the thread closes the
                // port once it is back, and its state stays for the process.
                {
                    const std::lock_guard<std::mutex> l (core->lock);
                    core->givenUp = true;
                    if (! closeAsked)
                        core->jobs.push_back (InputCore::Job::close);
                }
                core->wake.notify_all();
                core->thread.detach();
                keepForever (core);
            }

            bool open() { return call (InputCore::Job::open, openLimitMs); }

            juce::String getName() const override { return name; }

            void start() override
            {
                if (givenUp || isStarted() || ! call (InputCore::Job::start, callLimitMs))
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
                if (! givenUp)
                    call (InputCore::Job::stop, callLimitMs);
            }

        private:
            /** Has the port's thread do the job and waits for it, up to the
                limit; true when it was done without an error. Past the limit
                the port is given up. */
            bool call (InputCore::Job job, double limit)
            {
                const double end = clock.now() + limit;
                int ticket = 0;
                {
                    const std::lock_guard<std::mutex> l (core->lock);
                    core->jobs.push_back (job);
                    ticket = ++core->jobsAsked;
                }
                closeAsked = closeAsked || job == InputCore::Job::close;
                core->wake.notify_all();

                std::unique_lock<std::mutex> l (core->lock);
                core->jobDone.wait_for (l, std::chrono::milliseconds (handOverMs), [&] { return core->jobsDone >= ticket; });
                while (core->jobsDone < ticket)
                {
                    const double left = end - clock.now();
                    if (left <= 0.0)
                    {
                        givenUp = true;
                        return false;
                    }
                    l.unlock();
                    clock.wait (core->jobFinished, left);
                    l.lock();
                }
                return core->lastResult == MMSYSERR_NOERROR;
            }

            bool isStarted()
            {
                const juce::ScopedLock sl (core->deliveryLock);
                return core->started;
            }

            std::shared_ptr<InputCore> core;
            runtime::Clock& clock;
            const juce::String name;
            bool givenUp = false;    // a call passed its limit: the port's callers' thread only
            bool closeAsked = false; // the port's callers' thread only
        };
    } // namespace

    int winMmInputStartMilliseconds()
    {
        return inputStartMs;
    }

    std::unique_ptr<InputPort> openWinMmInput (const WinMmFunctions& winmm, runtime::Clock& clock, UINT id, const juce::String& name, juce::MidiInputCallback* callback)
    {
        auto core = std::make_shared<InputCore> (winmm, id, clock, callback);
        core->thread = std::thread (InputCore::run, core);
        auto port = std::make_unique<WinMmInputPort> (core, clock, name);
        if (! port->open())
            return nullptr; // the port's destructor closes what was opened
        return port;
    }
} // namespace midi
