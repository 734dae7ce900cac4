#include "midi/WinMmMidiService.h"

#include "midi/SysExAssembler.h"

#include <dbt.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <thread>

#ifndef DRV_QUERYDEVICEINTERFACE
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)
#endif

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
    const wchar_t* const noticeWindowClass = L"FwUpdaterMidiDeviceNotices";

    /** What the driver holds for good: kept for the rest of the process,
        so that it never writes into memory used again. */
    void keepForever (std::shared_ptr<void> what)
    {
        static std::mutex lock;
        static auto* kept = new std::vector<std::shared_ptr<void>>(); // never destroyed
        const std::lock_guard<std::mutex> l (lock);
        kept->push_back (std::move (what));
    }

    juce::String errorText (MMRESULT result)
    {
        switch (result)
        {
            case MMSYSERR_NOERROR:
                return "no error";
            case MMSYSERR_ERROR:
                return "MMSYSERR_ERROR";
            case MMSYSERR_BADDEVICEID:
                return "MMSYSERR_BADDEVICEID";
            case MMSYSERR_NOTENABLED:
                return "MMSYSERR_NOTENABLED";
            case MMSYSERR_ALLOCATED:
                return "MMSYSERR_ALLOCATED";
            case MMSYSERR_INVALHANDLE:
                return "MMSYSERR_INVALHANDLE";
            case MMSYSERR_NODRIVER:
                return "MMSYSERR_NODRIVER";
            case MMSYSERR_NOMEM:
                return "MMSYSERR_NOMEM";
            case MMSYSERR_INVALPARAM:
                return "MMSYSERR_INVALPARAM";
            case MMSYSERR_INVALFLAG:
                return "MMSYSERR_INVALFLAG";
            case MIDIERR_UNPREPARED:
                return "MIDIERR_UNPREPARED";
            case MIDIERR_STILLPLAYING:
                return "MIDIERR_STILLPLAYING";
            case MIDIERR_NOTREADY:
                return "MIDIERR_NOTREADY";
            case MIDIERR_NODEVICE:
                return "MIDIERR_NODEVICE";
            default:
                return "WinMM error " + juce::String ((int)result);
        }
    }

    juce::String versionText (MMVERSION version)
    {
        return juce::String ((int)HIBYTE (version)) + "." + juce::String ((int)LOBYTE (version));
    }

    template <typename Caps>
    juce::String describeCaps (const Caps& caps)
    {
        return "'" + juce::String (caps.szPname) + "', manufacturer id " + juce::String ((int)caps.wMid) + ", product id " + juce::String ((int)caps.wPid) + ", driver version " + versionText (caps.vDriverVersion);
    }

    /** The device interface WinMM names for a port (a USB device's path,
        or the Windows MIDI service's endpoint), or empty. */
    template <typename Handle>
    juce::String interfaceOf (MMRESULT (WINAPI* message) (Handle, UINT, DWORD_PTR, DWORD_PTR), UINT id)
    {
        ULONG size = 0;
        if (message ((Handle)(UINT_PTR)id, DRV_QUERYDEVICEINTERFACESIZE, (DWORD_PTR)&size, 0) != MMSYSERR_NOERROR || size < sizeof (WCHAR) || size > 4096)
            return {};

        std::vector<WCHAR> path (size / sizeof (WCHAR) + 1, 0);
        if (message ((Handle)(UINT_PTR)id, DRV_QUERYDEVICEINTERFACE, (DWORD_PTR)path.data(), size) != MMSYSERR_NOERROR)
            return {};
        return juce::String (path.data());
    }

    /** What of an interface path identifies the device and its place.
        "\\?\usb#vid_xxxx&pid_xxxx&mi_01#<instance>#{class guid}\<reference>":
        the instance names the device in its socket (its serial number, or
        its hub and port); the class and the reference may differ between a
        device's input and its output. */
    juce::String deviceOfInterface (const juce::String& path)
    {
        const auto classStart = path.indexOf ("#{");
        return (classStart > 0 ? path.substring (0, classStart) : path).toLowerCase();
    }

    /** Which MIDI stack WinMM programs go through on this computer. */
    juce::String describeStack()
    {
        juce::String stack;
        if (auto scm = OpenSCManagerW (nullptr, nullptr, SC_MANAGER_CONNECT))
        {
            if (auto service = OpenServiceW (scm, L"MidiSrv", SERVICE_QUERY_STATUS))
            {
                SERVICE_STATUS status{};
                if (QueryServiceStatus (service, &status) && status.dwCurrentState == SERVICE_RUNNING)
                    stack = "MIDI stack: the Windows MIDI service (MidiSrv) is running; WinMM ports go through it";
                else
                    stack = "MIDI stack: the Windows MIDI service (MidiSrv) is installed but not running; WinMM uses the legacy drivers";
                CloseServiceHandle (service);
            }
            else
            {
                stack = "MIDI stack: legacy WinMM (no Windows MIDI service installed)";
            }
            CloseServiceHandle (scm);
        }
        else
        {
            stack = "MIDI stack: unknown (the service manager cannot be asked); WinMM";
        }

        using WineVersion = const char*(CDECL*)();
        if (auto wine = (WineVersion)(void*)GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "wine_get_version"))
            stack << ", under Wine " << wine();
        return stack;
    }

    //==============================================================================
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
        OutputCore (const WinMmFunctions& f, Clock& c)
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
        Clock& clock;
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
            const double limit = WinMmMidiService::sendLimitMilliseconds (size);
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

    //==============================================================================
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

        InputCore (const WinMmFunctions& f, Clock& c, juce::MidiInputCallback* cb)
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
        Clock& clock;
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

//==============================================================================
const WinMmFunctions& systemWinMm()
{
    static const WinMmFunctions functions{
        midiInGetNumDevs, midiInGetDevCapsW, midiInMessage, midiInOpen, midiInPrepareHeader, midiInUnprepareHeader,
        midiInAddBuffer, midiInStart, midiInStop, midiInReset, midiInClose,
        midiOutGetNumDevs, midiOutGetDevCapsW, midiOutMessage, midiOutOpen, midiOutShortMsg, midiOutPrepareHeader,
        midiOutUnprepareHeader, midiOutLongMsg, midiOutReset, midiOutClose};
    return functions;
}

WinMmMidiService::WinMmMidiService (const WinMmFunctions& functions, Clock& c)
    : winmm (functions)
    , clock (c)
{
    // A hidden top-level window: Windows broadcasts WM_DEVICECHANGE
    // (DBT_DEVNODES_CHANGED) to top-level windows only, not to message-only ones.
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof (windowClass);
    windowClass.lpfnWndProc = noticeWindowProc;
    windowClass.hInstance = GetModuleHandleW (nullptr);
    windowClass.lpszClassName = noticeWindowClass;
    RegisterClassExW (&windowClass); // fails harmlessly when a second service registers it again

    noticeWindow = CreateWindowExW (0, noticeWindowClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (noticeWindow != nullptr)
        SetWindowLongPtrW (noticeWindow, GWLP_USERDATA, (LONG_PTR)this);
}

WinMmMidiService::~WinMmMidiService()
{
    if (noticeWindow != nullptr)
        DestroyWindow (noticeWindow);
}

LRESULT CALLBACK WinMmMidiService::noticeWindowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The message thread: a device came or went somewhere in the system.
    // The prompt only asks for an earlier read of the lists; what changed
    // shows there, or not yet (the read of the period follows).
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVNODES_CHANGED || wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE))
    {
        if (auto* service = reinterpret_cast<WinMmMidiService*> (GetWindowLongPtrW (window, GWLP_USERDATA)))
        {
            const std::lock_guard<std::mutex> l (service->promptLock);
            if (service->listChangePrompt)
                service->listChangePrompt();
        }
        return TRUE;
    }
    return DefWindowProcW (window, message, wParam, lParam);
}

void WinMmMidiService::setListChangePrompt (std::function<void()> prompt)
{
    const std::lock_guard<std::mutex> l (promptLock);
    listChangePrompt = std::move (prompt);
}

int WinMmMidiService::getInputStartMilliseconds()
{
    return inputStartMs;
}

double WinMmMidiService::sendLimitMilliseconds (int bytes)
{
    return bytes * wireMillisecondsPerByte + sendMarginMs;
}

WinMmMidiService::Listing WinMmMidiService::listInputs()
{
    Listing listing;
    const auto count = winmm.inGetNumDevs();
    for (UINT id = 0; id < count; ++id)
    {
        MIDIINCAPSW caps{};
        if (winmm.inGetDevCaps (id, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
            continue;
        listing.names.add (juce::String (caps.szPname));
        listing.ids.push_back (id);
    }
    // As the framework names them, so that names pair as they always have.
    listing.names.appendNumbersToDuplicates (false, false, juce::CharPointer_UTF8 ("-"), juce::CharPointer_UTF8 (""));
    return listing;
}

WinMmMidiService::Listing WinMmMidiService::listOutputs()
{
    Listing listing;
    const auto count = winmm.outGetNumDevs();
    for (UINT id = 0; id < count; ++id)
    {
        MIDIOUTCAPSW caps{};
        if (winmm.outGetDevCaps (id, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
            continue;
        listing.names.add (juce::String (caps.szPname));
        listing.ids.push_back (id);
    }
    listing.names.appendNumbersToDuplicates (false, false, juce::CharPointer_UTF8 ("-"), juce::CharPointer_UTF8 (""));
    return listing;
}

juce::StringArray WinMmMidiService::getInputNames()
{
    auto listing = listInputs();
    const std::lock_guard<std::mutex> l (listingLock);
    inputs = listing;
    return listing.names;
}

juce::StringArray WinMmMidiService::getOutputNames()
{
    auto listing = listOutputs();
    const std::lock_guard<std::mutex> l (listingLock);
    outputs = listing;
    return listing.names;
}

bool WinMmMidiService::areListed (const juce::String& inputName, const juce::String& outputName)
{
    // Asked all through the upload: the listings that positions refer to stay.
    return listInputs().names.contains (inputName) && listOutputs().names.contains (outputName);
}

UINT WinMmMidiService::inputId (int position)
{
    const std::lock_guard<std::mutex> l (listingLock);
    return juce::isPositiveAndBelow (position, (int)inputs.ids.size()) ? inputs.ids[(size_t)position] : (UINT)-1;
}

UINT WinMmMidiService::outputId (int position)
{
    const std::lock_guard<std::mutex> l (listingLock);
    return juce::isPositiveAndBelow (position, (int)outputs.ids.size()) ? outputs.ids[(size_t)position] : (UINT)-1;
}

juce::StringArray WinMmMidiService::describeSystem()
{
    // Read without replacing the listings that positions refer to.
    const double start = clock.now();
    const auto in = listInputs();
    const auto out = listOutputs();
    const double took = clock.now() - start;

    juce::StringArray lines;
    lines.add (describeStack());
    lines.add ("listing the MIDI ports took " + juce::String (took, 1) + " ms (" + juce::String (in.names.size()) + " inputs, " + juce::String (out.names.size()) + " outputs)");
    return lines;
}

juce::String WinMmMidiService::describeInput (int position)
{
    const auto id = inputId (position);
    MIDIINCAPSW caps{};
    if (id == (UINT)-1 || winmm.inGetDevCaps (id, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
        return {};
    const auto path = interfaceOf (winmm.inMessage, id);
    return "WinMM input " + juce::String ((int)id) + ": " + describeCaps (caps) + (path.isNotEmpty() ? ", interface " + path : juce::String());
}

juce::String WinMmMidiService::describeOutput (int position)
{
    const auto id = outputId (position);
    MIDIOUTCAPSW caps{};
    if (id == (UINT)-1 || winmm.outGetDevCaps (id, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
        return {};
    const auto path = interfaceOf (winmm.outMessage, id);
    return "WinMM output " + juce::String ((int)id) + ": " + describeCaps (caps) + (path.isNotEmpty() ? ", interface " + path : juce::String());
}

juce::String WinMmMidiService::getInputDevice (int position)
{
    const auto id = inputId (position);
    return id == (UINT)-1 ? juce::String() : deviceOfInterface (interfaceOf (winmm.inMessage, id));
}

juce::String WinMmMidiService::getOutputDevice (int position)
{
    const auto id = outputId (position);
    return id == (UINT)-1 ? juce::String() : deviceOfInterface (interfaceOf (winmm.outMessage, id));
}

std::unique_ptr<InputPort> WinMmMidiService::openInput (int position, juce::MidiInputCallback* callback)
{
    const auto id = inputId (position);
    if (id == (UINT)-1)
        return nullptr;

    auto core = std::make_shared<InputCore> (winmm, clock, callback);
    if (winmm.inOpen (&core->handle, id, (DWORD_PTR)&InputCore::driverCallback, (DWORD_PTR)core.get(), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
        return nullptr;

    core->thread = std::thread ([c = core.get()]
                                { c->run(); });
    juce::String name;
    {
        const std::lock_guard<std::mutex> l (listingLock);
        name = inputs.names[position];
    }
    auto port = std::make_unique<WinMmInputPort> (core, name);
    if (! core->armBuffers())
        return nullptr; // the port's destructor gives back what was handed over
    return port;
}

std::unique_ptr<OutputPort> WinMmMidiService::openOutput (int position)
{
    const auto id = outputId (position);
    if (id == (UINT)-1)
        return nullptr;

    auto core = std::make_shared<OutputCore> (winmm, clock);
    if (winmm.outOpen (&core->handle, id, (DWORD_PTR)&OutputCore::driverCallback, (DWORD_PTR)core.get(), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
        return nullptr;

    return std::make_unique<WinMmOutputPort> (core);
}
} // namespace midi
