// The Windows port layer over a stand-in for WinMM that plays the pedal and
// misbehaves as drivers and the Windows MIDI service have been seen to: the
// whole update in process (the real Controller, Model, port layer and
// Downloader) on the driven clock.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "controller/Controller.h"
#include "downloader/Downloader.h"
#include "midi/ForwardingMidiService.h"
#include "midi/Midi.h"
#include "runtime/RunLog.h"
#include "midi/TracingMidiService.h"
#include "midi/native/WinMmMidiService.h"
#include "midi/native/WinMmOutputPort.h"
#include "model/Model.h"
#include "support/ManualClock.h"
#include "sim/SimulatedPedal.h"
#include "support/RecordingListeners.h"
#include "support/StatusTexts.h"
#include "support/UpdateRig.h"

// after windows.h, which the port layer's header brings
#include <dbt.h>

#ifndef DRV_QUERYDEVICEINTERFACE
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

using namespace testing_support;

namespace
{
    using statusTexts::disconnected;
    using statusTexts::failure;
    using statusTexts::success;

    /** How the stand-in misbehaves. */
    enum class Fault
    {
        none,
        keepsBuffer,          // never hands back the 12th firmware message's buffer, not even on a reset
        goneDeviceBlocks,     // a send to a device that has gone blocks 5 s, then fails
        notReady,             // MIDIERR_NOTREADY three times before it takes each message
        sixBytePieces,        // SysEx input in 6-byte pieces
        singleBytes,          // SysEx input one byte at a time
        slowEndpoints,        // 80 other endpoints, each list read costing 20 ms
        renamedAfterRestart,  // the pedal's ports come back as "2- ..."
        restartedListedFirst, // a device's ports come back from its restart listed before every other
        dawHoldsPort,         // another program holds one unrelated port
        neverReady,           // MIDIERR_NOTREADY for every message, for good

        // The output's driver calls, and what reaches the devices.
        blocksInDriver, // the 12th firmware message's midiOutLongMsg blocks 20 s in the driver, holding the port's lock
        silentNamesake, // a second device of the pedal's boot-mode name, listed first, that never answers
        // The input side's and the tracing service's faults.
        doneWithoutCallback, // marks an output header done (MHDR_DONE) but never calls back (no MOM_DONE)
        longErrorMidMessage, // the pedal's first version reply comes as its head, a MIM_LONGERROR, its tail
        inputStopBlocks,     // midiInStop returns only once the test lets it
        inputKeepsBuffers    // midiInReset hands no buffer back until the test lets it
    };

    constexpr int keptFirmwareMessage = 12;
    constexpr double goneSendBlockMs = 5000.0;
    constexpr double listReadCostMs = 20.0;
    constexpr int slowEndpointCount = 80;
    const juce::String dawPortName { "Studio DAW Port" };
    constexpr double blockedSendMs = 20000.0;

    // What the pedals expect, model 00 39, in the short form.
    const std::vector<juce::uint8> identityRequestBytes { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x00, 0xF7 };
    const std::vector<juce::uint8> versionRequestBytes { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x03, 0xF7 };

    //==============================================================================
    /** WinMM as the port layer sees it: devices by id, handles, headers and
        the driver's callbacks, with simulated devices behind the ports. It
        owns each header handed to it until it hands it back, and checks at
        every call and at hand-back that the header and its bytes are as
        they were handed over: a header in memory reused meanwhile shows
        here. Every call holds one lock; callbacks come from the clock's
        thread (deliveries and hand-backs) or from inside a call. */
    class StandInWinMm final : public sim::DevicePorts
    {
    public:
        StandInWinMm (testing_support::ManualClock& c, Fault f)
            : clock (c)
            , fault (f)
        {
            current() = this;

            if (fault == Fault::slowEndpoints)
                for (int i = 1; i <= slowEndpointCount; ++i)
                    addPort (nullptr, "Endpoint " + juce::String (i), "Endpoint " + juce::String (i), false);
            if (fault == Fault::dawHoldsPort)
                addPort (nullptr, dawPortName, dawPortName, true);
            if (fault == Fault::silentNamesake)
                addPort (nullptr, "Halden55 boot", "Halden55 boot", false);
        }

        ~StandInWinMm() override
        {
            const std::lock_guard<std::mutex> life (lifeLock());
            const std::lock_guard<std::recursive_mutex> l (lock);
            current() = nullptr;
        }

        static const midi::WinMmFunctions& functions();

        //==============================================================================
        // The devices' side.
        bool publishPorts (sim::MidiDevice& device, const juce::String& inName, const juce::String& outName) override
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            const bool again = std::find (published.begin(), published.end(), &device) != published.end();
            published.push_back (&device);
            const juce::String prefix = again && fault == Fault::renamedAfterRestart ? "2- " : "";
            addPort (&device, prefix + inName, prefix + outName, false, again && fault == Fault::restartedListedFirst);
            return true;
        }

        void withdrawPorts (sim::MidiDevice& device) override
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            for (auto* list : { &inputs, &outputs })
                list->erase (std::remove_if (list->begin(), list->end(), [&] (const Port& p) { return p.device == &device; }),
                             list->end());
            for (auto& [h, in] : openInputs)
                in.gone = in.gone || in.device == &device;
            for (auto& [h, out] : openOutputs)
                out.gone = out.gone || out.device == &device;
        }

        void sendToHost (sim::MidiDevice& device, const juce::MidiMessage& message) override
        {
            std::unique_lock<std::recursive_mutex> l (lock);
            std::vector<std::pair<HMIDIIN, MIDIHDR*>> handed;
            for (auto& [handle, in] : openInputs)
            {
                if (in.device != &device || in.gone || ! in.started)
                    continue;
                if (clock.now() < in.startedAt + inputDeafMs)
                {
                    ++deafDrops;
                    continue;
                }

                const auto* raw = message.getRawData();
                const int size = message.getRawDataSize();
                if (! message.isSysEx())
                {
                    DWORD packed = 0;
                    for (int i = 0; i < std::min (size, 3); ++i)
                        packed |= (DWORD) raw[i] << (8 * i);
                    callIn (handle, in, MIM_DATA, packed);
                    continue;
                }

                // A piece a buffer; a message longer than a buffer fills several.
                const int piece = fault == Fault::sixBytePieces ? 6 : fault == Fault::singleBytes ? 1
                                                                                                  : size;
                const int cutAt = cutMidMessage (raw, size);
                for (int start = 0; start < size;)
                {
                    if (in.queue.empty())
                    {
                        ++inputOverruns;
                        break;
                    }
                    auto* header = in.queue.front();
                    in.queue.pop_front();
                    checkHeld (header);
                    held.erase (header);
                    int n = std::min ({ piece, size - start, (int) header->dwBufferLength });
                    UINT kind = MIM_LONGDATA;
                    if (cutAt > 0 && start < cutAt)
                        n = std::min (n, cutAt - start);
                    else if (cutAt > 0 && start == cutAt)
                        std::tie (n, kind) = std::make_pair (1, (UINT) MIM_LONGERROR); // a byte lost
                    std::memcpy (header->lpData, raw + start, (size_t) n);
                    start += n;
                    header->dwBytesRecorded = (DWORD) n;
                    header->dwFlags = (header->dwFlags & ~(DWORD) MHDR_INQUEUE) | MHDR_DONE;
                    callIn (handle, in, kind, (DWORD_PTR) header);
                    handed.push_back ({ handle, header });
                    if (start == size && cutAt < 0)
                        sentWhole.emplace_back (raw, raw + size);
                }
            }
            awaitTaken (l, handed);
        }

        /** The pedal's "input-starts-late": what arrives this soon after an
            input's start is dropped, as by a driver that has not begun reading. */
        void startInputsLate (double milliseconds) override
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            inputDeafMs = milliseconds;
        }

        //==============================================================================
        // What the test reads.
        std::vector<juce::String> getViolations()
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            for (auto& [header, h] : held)
                checkHeld (header);
            return violations;
        }

        /** The header and input functions called, by name, in order. */
        std::vector<juce::String> getCalls()
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            return calls;
        }

        struct Figures
        {
            int listReads = 0;       // midiInGetNumDevs calls
            int uploadListReads = 0; // of these, from the erase message to the last data message
            double longestMessageThreadCall = 0.0;
            int headersStillPrepared = 0;
            int headersKept = 0; // held by the driver for good
            int inputOverruns = 0;
            int deafDrops = 0;
            int callsUnderWay = 0;
            juce::StringArray openedPorts; // every port the layer opened, by name
        };

        Figures getFigures()
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            Figures f;
            f.listReads = listReads;
            f.uploadListReads = listReadsAtLastFirmware - listReadsAtErase;
            f.longestMessageThreadCall = longestMessageThreadCall;
            f.headersStillPrepared = (int) prepared.size();
            f.headersKept = (int) keptForGood.size();
            f.inputOverruns = inputOverruns;
            f.deafDrops = deafDrops;
            f.callsUnderWay = callsUnderWay;
            f.openedPorts = openedPorts;
            return f;
        }

    private:
        struct Port
        {
            sim::MidiDevice* device; // null: a silent endpoint
            juce::String inName, outName;
            bool heldElsewhere;
            int unit; // which device the port belongs to: its interface path
        };

        struct OpenInput
        {
            sim::MidiDevice* device;
            DWORD_PTR callback, instance;
            bool started = false, gone = false;
            double startedAt = 0.0;
            std::deque<MIDIHDR*> queue;
        };

        struct OpenOutput
        {
            sim::MidiDevice* device;
            DWORD_PTR callback, instance;
            bool gone = false;
            std::set<MIDIHDR*> inFlight;
            juce::String name;
        };

        /** A header as it was handed over. */
        struct Held
        {
            LPSTR data;
            DWORD length;
            DWORD_PTR user;
            std::vector<char> bytes; // for an output's message
        };

        void addPort (sim::MidiDevice* device, const juce::String& inName, const juce::String& outName, bool heldElsewhere, bool listedFirst = false)
        {
            // A device keeps its unit (its socket) across its restart.
            int unit = (int) units.size();
            if (device != nullptr)
            {
                const auto known = std::find (units.begin(), units.end(), device);
                unit = (int) (known - units.begin());
                if (known == units.end())
                    units.push_back (device);
            }
            else
            {
                units.push_back (nullptr);
            }
            const Port port { device, inName, outName, heldElsewhere, unit };
            for (auto* list : { &inputs, &outputs })
                list->insert (listedFirst ? list->begin() : list->end(), port);
        }

        /** A USB device's interface path, as WinMM gives it: the input's and
            the output's differ in their reference only. */
        static juce::String interfacePath (const Port& port, bool input)
        {
            return "\\\\?\\USB#VID_FFF0&PID_0055&MI_00#6&2A5E3D2&0&" + juce::String (port.unit).paddedLeft ('0', 4)
                   + "#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\\" + (input ? "MIDIIn" : "MIDIOut");
        }

        MMRESULT queryInterface (bool input, UINT_PTR id, UINT message, DWORD_PTR param1, DWORD_PTR param2)
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            const auto& list = input ? inputs : outputs;
            if (id >= list.size())
                return MMSYSERR_BADDEVICEID;
            const auto path = interfacePath (list[id], input);
            const auto bytes = (ULONG) ((path.length() + 1) * sizeof (WCHAR));
            if (message == DRV_QUERYDEVICEINTERFACESIZE)
            {
                *(ULONG*) param1 = bytes;
                return MMSYSERR_NOERROR;
            }
            if (message != DRV_QUERYDEVICEINTERFACE)
                return MMSYSERR_NOTSUPPORTED;
            if ((ULONG) param2 < bytes)
                return MMSYSERR_INVALPARAM;
            path.copyToUTF16 ((juce::CharPointer_UTF16::CharType*) param1, (size_t) param2);
            return MMSYSERR_NOERROR;
        }

        /** True on a thread while the stand-in calls the layer back. */
        static bool& insideCallback()
        {
            static thread_local bool inside = false;
            return inside;
        }

        void noteCall (const char* name)
        {
            calls.push_back (name);
            layerCalled.notify_all();
            if (insideCallback())
                violations.push_back (juce::String (name) + " was called inside the driver's callback");
        }

        static StandInWinMm*& current()
        {
            static StandInWinMm* instance = nullptr;
            return instance;
        }

        /** Runs a call on the stand-in, or fails it once the stand-in has gone. */
        template <typename Fn>
        static MMRESULT withStandIn (Fn&& fn)
        {
            auto* s = current();
            if (s == nullptr)
                return MMSYSERR_NODRIVER;
            return fn (*s);
        }

        void hold (MIDIHDR* header, bool output)
        {
            Held h { header->lpData, header->dwBufferLength, header->dwUser, {} };
            if (output)
                h.bytes.assign (header->lpData, header->lpData + header->dwBufferLength);
            held[header] = std::move (h);
        }

        void checkHeld (MIDIHDR* header)
        {
            auto i = held.find (header);
            if (i == held.end())
                return;
            const auto& h = i->second;
            const bool same = header->lpData == h.data && header->dwBufferLength == h.length && header->dwUser == h.user && (h.bytes.empty() || std::equal (h.bytes.begin(), h.bytes.end(), header->lpData));
            if (! same)
                violations.push_back ("a header the driver held was changed (" + juce::String::toHexString ((juce::pointer_sized_int) header) + ")");
        }

        void checkAllHeld()
        {
            for (auto& [header, h] : held)
                checkHeld (header);
        }

        /** Waits, in real time, until the layer has taken the buffers handed
            over (it adds each again once it has delivered what it held) or has
            stopped the input: the port layer's own thread takes them, and the
            clock must not move on before it has. Called under the lock, held
            once; releases it meanwhile. */
        void awaitTaken (std::unique_lock<std::recursive_mutex>& l, const std::vector<std::pair<HMIDIIN, MIDIHDR*>>& handed)
        {
            const auto taken = [&] {
                return std::all_of (handed.begin(), handed.end(), [&] (const auto& h) {
                                    const auto i = openInputs.find (h.first);
                                    return i == openInputs.end() || ! i->second.started
                                           || std::find (i->second.queue.begin(), i->second.queue.end(), h.second) != i->second.queue.end(); });
            };
            if (! layerCalled.wait_for (l, std::chrono::seconds (5), taken))
                violations.push_back ("the port layer did not take its input buffers back within 5 s of real time");
        }

        void callIn (HMIDIIN handle, OpenInput& in, UINT message, DWORD_PTR param)
        {
            using Callback = void (CALLBACK*) (HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
            insideCallback() = true;
            ((Callback) in.callback) (handle, message, in.instance, param, (DWORD_PTR) clock.now());
            insideCallback() = false;
        }

        void handBack (HMIDIOUT handle, MIDIHDR* header)
        {
            auto i = openOutputs.find (handle);
            if (i == openOutputs.end() || i->second.inFlight.erase (header) == 0)
                return;
            checkHeld (header);
            held.erase (header);
            header->dwFlags = (header->dwFlags & ~(DWORD) MHDR_INQUEUE) | MHDR_DONE;
            if (fault == Fault::doneWithoutCallback)
                return;
            using Callback = void (CALLBACK*) (HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
            insideCallback() = true;
            ((Callback) i->second.callback) (handle, MOM_DONE, i->second.instance, (DWORD_PTR) header, 0);
            insideCallback() = false;
        }

        /** A list read: costs its time where the endpoints are many. */
        UINT listRead (bool input)
        {
            const bool onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            if (fault == Fault::slowEndpoints)
            {
                const double start = clock.now();
                clock.sleep ((int) listReadCostMs);
                if (onMessageThread)
                    longestMessageThreadCall = std::max (longestMessageThreadCall, clock.now() - start);
            }
            const std::lock_guard<std::recursive_mutex> l (lock);
            checkAllHeld();
            if (input)
                ++listReads;
            else
                ++outputListReads;
            return (UINT) (input ? inputs.size() : outputs.size());
        }

        template <typename Caps>
        MMRESULT caps (bool input, UINT_PTR id, Caps* out)
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            const auto& list = input ? inputs : outputs;
            if (id >= list.size())
                return MMSYSERR_BADDEVICEID;
            *out = {};
            out->wMid = 0xFFFF;
            out->wPid = list[id].device != nullptr ? 0x0055 : 0x0001;
            out->vDriverVersion = 0x0102;
            (input ? list[id].inName : list[id].outName).copyToUTF16 ((juce::CharPointer_UTF16::CharType*) out->szPname, sizeof (out->szPname));
            return MMSYSERR_NOERROR;
        }

        //==============================================================================
        // The table's functions.
        static UINT WINAPI inGetNumDevs()
        {
            auto* s = current();
            return s != nullptr ? s->listRead (true) : 0;
        }
        static UINT WINAPI outGetNumDevs()
        {
            auto* s = current();
            return s != nullptr ? s->listRead (false) : 0;
        }
        static MMRESULT WINAPI inGetDevCaps (UINT_PTR id, LPMIDIINCAPSW c, UINT)
        {
            return withStandIn ([&] (StandInWinMm& s) { return s.caps (true, id, c); });
        }
        static MMRESULT WINAPI outGetDevCaps (UINT_PTR id, LPMIDIOUTCAPSW c, UINT)
        {
            return withStandIn ([&] (StandInWinMm& s) { return s.caps (false, id, c); });
        }
        static MMRESULT WINAPI inMessage (HMIDIIN id, UINT message, DWORD_PTR p1, DWORD_PTR p2)
        {
            return withStandIn ([&] (StandInWinMm& s) { return s.queryInterface (true, (UINT_PTR) id, message, p1, p2); });
        }
        static MMRESULT WINAPI outMessage (HMIDIOUT id, UINT message, DWORD_PTR p1, DWORD_PTR p2)
        {
            return withStandIn ([&] (StandInWinMm& s) { return s.queryInterface (false, (UINT_PTR) id, message, p1, p2); });
        }

        static MMRESULT WINAPI inOpen (LPHMIDIIN handle, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
        {
            return withStandIn ([&] (StandInWinMm& s) -> MMRESULT {
                const std::lock_guard<std::recursive_mutex> l (s.lock);
                if (id >= s.inputs.size() || (flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION)
                    return MMSYSERR_BADDEVICEID;
                if (s.inputs[id].heldElsewhere)
                    return MMSYSERR_ALLOCATED;
                *handle = (HMIDIIN) (UINT_PTR) ++s.nextHandle;
                auto& in = s.openInputs[*handle];
                in.device = s.inputs[id].device;
                in.callback = callback;
                in.instance = instance;
                s.openedPorts.add (s.inputs[id].inName);
                return MMSYSERR_NOERROR; });
        }

        static MMRESULT WINAPI outOpen (LPHMIDIOUT handle, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
        {
            return withStandIn ([&] (StandInWinMm& s) -> MMRESULT {
                const std::lock_guard<std::recursive_mutex> l (s.lock);
                if (id >= s.outputs.size() || (flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION)
                    return MMSYSERR_BADDEVICEID;
                if (s.outputs[id].heldElsewhere || s.isOpenHere (s.outputs[id].unit))
                    return MMSYSERR_ALLOCATED;
                *handle = (HMIDIOUT) (UINT_PTR) ++s.nextHandle;
                s.driverPorts[*handle].unit = s.outputs[id].unit;
                auto& out = s.openOutputs[*handle];
                out.device = s.outputs[id].device;
                out.callback = callback;
                out.instance = instance;
                out.name = s.outputs[id].outName;
                s.openedPorts.add (s.outputs[id].outName);
                return MMSYSERR_NOERROR; });
        }

        static MMRESULT prepare (MIDIHDR* header, const char* name)
        {
            return withStandIn ([&] (StandInWinMm& s) {
                const std::lock_guard<std::recursive_mutex> l (s.lock);
                s.noteCall (name);
                s.checkAllHeld();
                header->dwFlags |= MHDR_PREPARED;
                s.prepared.insert (header);
                return (MMRESULT) MMSYSERR_NOERROR; });
        }

        static MMRESULT unprepare (MIDIHDR* header, const char* name)
        {
            return withStandIn ([&] (StandInWinMm& s) {
                const std::lock_guard<std::recursive_mutex> l (s.lock);
                s.noteCall (name);
                s.checkAllHeld();
                if (s.held.count (header) != 0)
                    return (MMRESULT) MIDIERR_STILLPLAYING;
                header->dwFlags &= ~(DWORD) MHDR_PREPARED;
                s.prepared.erase (header);
                return (MMRESULT) MMSYSERR_NOERROR; });
        }

        static MMRESULT WINAPI inPrepareHeader (HMIDIIN, LPMIDIHDR h, UINT) { return prepare (h, "midiInPrepareHeader"); }
        static MMRESULT WINAPI outPrepareHeader (HMIDIOUT handle, LPMIDIHDR h, UINT)
        {
            return underDriverLock (handle, [&] { return prepare (h, "midiOutPrepareHeader"); });
        }
        static MMRESULT WINAPI inUnprepareHeader (HMIDIIN, LPMIDIHDR h, UINT) { return unprepare (h, "midiInUnprepareHeader"); }
        static MMRESULT WINAPI outUnprepareHeader (HMIDIOUT handle, LPMIDIHDR h, UINT)
        {
            return underDriverLock (handle, [&] { return unprepare (h, "midiOutUnprepareHeader"); });
        }

        static MMRESULT WINAPI inAddBuffer (HMIDIIN handle, LPMIDIHDR header, UINT)
        {
            return withStandIn ([&] (StandInWinMm& s) -> MMRESULT {
                const std::lock_guard<std::recursive_mutex> l (s.lock);
                s.noteCall ("midiInAddBuffer");
                auto i = s.openInputs.find (handle);
                if (i == s.openInputs.end())
                    return MMSYSERR_INVALHANDLE;
                if ((header->dwFlags & MHDR_PREPARED) == 0 || s.prepared.count (header) == 0)
                    return MIDIERR_UNPREPARED;
                header->dwFlags = (header->dwFlags & ~(DWORD) MHDR_DONE) | MHDR_INQUEUE;
                s.hold (header, false);
                i->second.queue.push_back (header);
                return MMSYSERR_NOERROR; });
        }

        static MMRESULT WINAPI inStart (HMIDIIN handle)
        {
            return withStandIn ([&] (StandInWinMm& s) -> MMRESULT {
                const std::lock_guard<std::recursive_mutex> l (s.lock);
                s.noteCall ("midiInStart");
                auto i = s.openInputs.find (handle);
                if (i == s.openInputs.end())
                    return MMSYSERR_INVALHANDLE;
                i->second.started = true;
                i->second.startedAt = s.clock.now();
                return MMSYSERR_NOERROR; });
        }

        static MMRESULT WINAPI inStop (HMIDIIN handle)
        {
            if (auto* s = current(); s != nullptr && s->fault == Fault::inputStopBlocks)
                s->awaitLetGo();
            return withStandIn ([&] (StandInWinMm& s) -> MMRESULT {
                const std::lock_guard<std::recursive_mutex> l (s.lock);
                s.noteCall ("midiInStop");
                auto i = s.openInputs.find (handle);
                if (i == s.openInputs.end())
                    return MMSYSERR_INVALHANDLE;
                i->second.started = false;
                return MMSYSERR_NOERROR; });
        }

        static MMRESULT WINAPI inReset (HMIDIIN handle)
        {
            return withStandIn ([&] (StandInWinMm& s) -> MMRESULT {
                const std::lock_guard<std::recursive_mutex> l (s.lock);
                s.noteCall ("midiInReset");
                auto i = s.openInputs.find (handle);
                if (i == s.openInputs.end())
                    return MMSYSERR_INVALHANDLE;
                i->second.started = false;
                if (s.fault != Fault::inputKeepsBuffers)
                    s.handBackBuffers (handle, i->second);
                return MMSYSERR_NOERROR; });
        }

        static MMRESULT WINAPI inClose (HMIDIIN handle)
        {
            return withStandIn ([&] (StandInWinMm& s) -> MMRESULT {
                const std::lock_guard<std::recursive_mutex> l (s.lock);
                s.noteCall ("midiInClose");
                auto i = s.openInputs.find (handle);
                if (i == s.openInputs.end())
                    return MMSYSERR_INVALHANDLE;
                if (! i->second.queue.empty())
                    return MIDIERR_STILLPLAYING;
                s.openInputs.erase (i);
                return MMSYSERR_NOERROR; });
        }

        static MMRESULT WINAPI outShortMsg (HMIDIOUT handle, DWORD message)
        {
            return underDriverLock (handle, [&] {
                                    auto& s = *current();
                                    const std::lock_guard<std::recursive_mutex> l (s.lock);
                                    auto i = s.openOutputs.find (handle);
                                    if (i == s.openOutputs.end())
                                        return (MMRESULT) MMSYSERR_INVALHANDLE;
                                    const std::vector<juce::uint8> bytes{(juce::uint8) message, (juce::uint8) (message >> 8), (juce::uint8) (message >> 16)};
                                    s.record (handle, Wire::shortMessage, bytes);
                                    s.traffic.push_back ({i->second.name, bytes});
                                    return (MMRESULT) MMSYSERR_NOERROR; });
        }

        static MMRESULT WINAPI outLongMsg (HMIDIOUT handle, LPMIDIHDR header, UINT)
        {
            auto* s = current();
            if (s == nullptr)
                return MMSYSERR_NODRIVER;

            // The whole call holds the port's driver lock. Made on a port's
            // sender thread, which then waits for its next call elsewhere.
            const auto driverLock = s->driverLockOf (handle);
            const std::lock_guard<std::mutex> driver (*driverLock);
            LeavesClock leaves { &s->clock };
            std::unique_lock<std::mutex> life (lifeLock(), std::defer_lock);

            sim::MidiDevice* device = nullptr;
            {
                const std::lock_guard<std::recursive_mutex> l (s->lock);
                s->checkAllHeld();
                auto i = s->openOutputs.find (handle);
                if (i == s->openOutputs.end())
                    return MMSYSERR_INVALHANDLE;
                if ((header->dwFlags & MHDR_PREPARED) == 0 || s->prepared.count (header) == 0)
                    return MIDIERR_UNPREPARED;

                if (s->fault == Fault::neverReady)
                    return MIDIERR_NOTREADY;
                if (s->fault == Fault::notReady)
                {
                    if (s->notReadyFor != header)
                    {
                        s->notReadyFor = header;
                        s->notReadyLeft = 3;
                    }
                    if (s->notReadyLeft-- > 0)
                        return MIDIERR_NOTREADY;
                    s->notReadyFor = nullptr;
                }

                if (i->second.gone && s->fault != Fault::goneDeviceBlocks)
                    return MIDIERR_NODEVICE;
                if (! i->second.gone)
                    device = i->second.device;
                ++s->callsUnderWay;
            }

            if (s->blocksHere (header))
            {
                // Blocks in the driver, as a send into a full queue does, then goes out.
                s->clock.sleep ((int) blockedSendMs);
                life.lock();
                if (current() != s)
                {
                    leaves.clock = nullptr; // the test has ended: the clock is going
                    return MMSYSERR_NODRIVER;
                }
            }

            if (device == nullptr && s->fault == Fault::goneDeviceBlocks)
            {
                // The service waits for the device that has gone, then gives up.
                s->clock.sleep ((int) goneSendBlockMs);
                const std::lock_guard<std::recursive_mutex> l (s->lock);
                --s->callsUnderWay;
                return MIDIERR_NODEVICE;
            }

            const auto* bytes = (const juce::uint8*) header->lpData;
            const auto length = (int) header->dwBufferLength;
            {
                const std::lock_guard<std::recursive_mutex> l (s->lock);
                --s->callsUnderWay;
                header->dwFlags = (header->dwFlags & ~(DWORD) MHDR_DONE) | MHDR_INQUEUE;
                s->traffic.push_back ({ s->openOutputs[handle].name, std::vector<juce::uint8> (bytes, bytes + length) });
                s->hold (header, true);
                s->openOutputs[handle].inFlight.insert (header);
                s->record (handle, Wire::sysEx, std::vector<juce::uint8> (bytes, bytes + length));

                const bool firmware = length > 6 && (bytes[6] == 0x51 || bytes[6] == 0x52);
                if (firmware)
                {
                    if (s->firmwareMessages == 0)
                        s->listReadsAtErase = s->listReads;
                    s->listReadsAtLastFirmware = s->listReads;
                }
                if (firmware && ++s->firmwareMessages == keptFirmwareMessage && s->fault == Fault::keepsBuffer)
                {
                    // Kept for good, the message never reaching the device.
                    s->keptForGood.insert (header);
                    return MMSYSERR_NOERROR;
                }
            }

            // The device gets it outside the lock: it may be sending meanwhile.
            if (device != nullptr)
                device->handleMessageFromHost (juce::MidiMessage (bytes, length, s->clock.now()));

            // Handed back once the message is out, after the call has returned.
            s->clock.schedule (s->clock.now(), [handle, header] {
                if (auto* standIn = current())
                {
                    const std::lock_guard<std::recursive_mutex> l (standIn->lock);
                    standIn->handBack (handle, header);
                } });
            return MMSYSERR_NOERROR;
        }

        static MMRESULT WINAPI outReset (HMIDIOUT handle)
        {
            return underDriverLock (handle, [&]() -> MMRESULT {
                auto& s = *current();
                const std::lock_guard<std::recursive_mutex> l (s.lock);
                auto i = s.openOutputs.find (handle);
                if (i == s.openOutputs.end())
                    return MMSYSERR_INVALHANDLE;
                s.record (handle, Wire::reset, {});
                s.traffic.push_back ({i->second.name, {}});
                const auto inFlight = i->second.inFlight;
                for (auto* header : inFlight)
                    if (s.keptForGood.count (header) == 0)
                        s.handBack (handle, header);
                return MMSYSERR_NOERROR; });
        }

        static MMRESULT WINAPI outClose (HMIDIOUT handle)
        {
            return underDriverLock (handle, [&]() -> MMRESULT {
                auto& s = *current();
                const std::lock_guard<std::recursive_mutex> l (s.lock);
                auto i = s.openOutputs.find (handle);
                if (i == s.openOutputs.end())
                    return MMSYSERR_INVALHANDLE;
                if (! i->second.inFlight.empty())
                    return MIDIERR_STILLPLAYING;
                s.openOutputs.erase (i);
                s.driverPorts.erase (handle);
                return MMSYSERR_NOERROR; });
        }

        testing_support::ManualClock& clock;
        const Fault fault;

        std::recursive_mutex lock;               // guards everything below
        std::condition_variable_any layerCalled; // the layer called an input or header function
        std::vector<Port> inputs, outputs;       // the device id is the position
        std::vector<sim::MidiDevice*> published;
        std::vector<sim::MidiDevice*> units; // by unit: each device's socket, null for an endpoint
        std::map<HMIDIIN, OpenInput> openInputs;
        std::map<HMIDIOUT, OpenOutput> openOutputs;
        std::set<MIDIHDR*> prepared, keptForGood;
        std::map<MIDIHDR*, Held> held; // handed to the driver, not yet handed back
        std::vector<juce::String> violations;
        std::vector<juce::String> calls;
        juce::StringArray openedPorts;
        UINT_PTR nextHandle = 0x100;
        MIDIHDR* notReadyFor = nullptr;
        int notReadyLeft = 0;
        int firmwareMessages = 0;
        int listReads = 0;
        int listReadsAtErase = 0, listReadsAtLastFirmware = 0;
        int inputOverruns = 0;
        int deafDrops = 0;
        int callsUnderWay = 0;
        double longestMessageThreadCall = 0.0;
        double inputDeafMs = 0.0;

        //==============================================================================
        // The output's driver calls, and what reaches the devices.
    public:
        /** What reached one output port: a SysEx message, a short message, or
            a reset (which Wine's driver sends as CC 123 and CC 121 on all 16
            channels). */
        struct Wire
        {
            enum Kind
            {
                sysEx,
                shortMessage,
                reset
            };
            Kind kind;
            double time;
            std::vector<juce::uint8> bytes;
        };

        /** Everything that reached the outputs of a device's socket, in order. */
        std::vector<Wire> wireOf (const sim::MidiDevice& device)
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            const auto known = std::find (units.begin(), units.end(), &device);
            return known == units.end() ? std::vector<Wire>() : wire[(int) (known - units.begin())];
        }

        /** Everything that reached the silent namesake's output. */
        std::vector<Wire> wireOfNamesake()
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            for (const auto& port : outputs)
                if (port.device == nullptr && port.outName == "Halden55 boot")
                    return wire[port.unit];
            return {};
        }

        /** The clock's time the blocking send entered the driver, or a negative one. */
        double getBlockedSendAt()
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            return blockedAt;
        }

    private:
        /** Lets the clock go on without the calling thread as the call returns. */
        struct LeavesClock
        {
            ~LeavesClock()
            {
                if (clock != nullptr)
                    clock->leave();
            }
            testing_support::ManualClock* clock;
        };

        /** Held while the stand-in goes: a call that blocked past the test's end finds it gone. */
        static std::mutex& lifeLock()
        {
            static std::mutex life;
            return life;
        }

        /** The lock an open output's driver holds around each of its calls. */
        std::shared_ptr<std::mutex> driverLockOf (HMIDIOUT handle)
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            auto i = driverPorts.find (handle);
            return i != driverPorts.end() ? i->second.lock : std::make_shared<std::mutex>();
        }

        /** Runs an output's call under its driver lock, as Wine's driver does. */
        template <typename Fn>
        static MMRESULT underDriverLock (HMIDIOUT handle, Fn&& fn)
        {
            auto* s = current();
            if (s == nullptr)
                return MMSYSERR_NODRIVER;
            const auto driverLock = s->driverLockOf (handle);
            const std::lock_guard<std::mutex> driver (*driverLock);
            return fn();
        }

        /** True while this program has the port open: a single-client driver refuses a second open. */
        bool isOpenHere (int unit)
        {
            for (const auto& [handle, port] : driverPorts)
                if (port.unit == unit && openOutputs.count (handle) != 0 && ! openOutputs[handle].gone)
                    return true;
            return false;
        }

        void record (HMIDIOUT handle, Wire::Kind kind, std::vector<juce::uint8> bytes)
        {
            auto i = driverPorts.find (handle);
            if (i != driverPorts.end())
                wire[i->second.unit].push_back ({ kind, clock.now(), std::move (bytes) });
        }

        /** The send that blocks: the 12th firmware message, once. */
        bool blocksHere (const MIDIHDR* header)
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            const auto* bytes = (const juce::uint8*) header->lpData;
            const bool firmware = header->dwBufferLength > 6 && (bytes[6] == 0x51 || bytes[6] == 0x52);
            if (fault != Fault::blocksInDriver || ! firmware || firmwareMessages + 1 != keptFirmwareMessage || blockedAt >= 0.0)
                return false;
            blockedAt = clock.now();
            return true;
        }

        struct DriverPort
        {
            int unit = -1;
            std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
        };
        std::map<HMIDIOUT, DriverPort> driverPorts; // each open output's
        std::map<int, std::vector<Wire>> wire;      // by unit
        double blockedAt = -1.0;

        // The input side's and the tracing service's: what went out, what came in.
    public:
        /** One message that reached an output, by the port's name: a
            reset has no bytes. */
        struct WireMessage
        {
            juce::String port;
            std::vector<juce::uint8> bytes;
            bool operator== (const WireMessage& other) const { return port == other.port && bytes == other.bytes; }
        };

        std::vector<WireMessage> getWireTraffic()
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            return traffic;
        }

        /** How often each list was read (midiInGetNumDevs, midiOutGetNumDevs). */
        std::pair<int, int> getListReads()
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            return { listReads, outputListReads };
        }

        /** The SysEx handed whole to an input, in order; and the one cut by
            a MIM_LONGERROR as head and tail would splice it (empty if none). */
        std::vector<std::vector<juce::uint8>> getSentWhole()
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            return sentWhole;
        }
        std::vector<juce::uint8> getSpliced()
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            return spliced;
        }

        /** Lets a blocked midiInStop return, and hands back the buffers a
            reset kept. */
        void letGo()
        {
            {
                const std::lock_guard<std::mutex> g (gateLock);
                letGoNow = true;
            }
            gate.notify_all();
            const std::lock_guard<std::recursive_mutex> l (lock);
            for (auto& [handle, in] : openInputs)
                handBackBuffers (handle, in);
        }

        int openInputCount()
        {
            const std::lock_guard<std::recursive_mutex> l (lock);
            return (int) openInputs.size();
        }

        /** Waits, in real time, until the layer has closed every input. */
        bool awaitInputsClosed()
        {
            std::unique_lock<std::recursive_mutex> l (lock);
            return layerCalled.wait_for (l, std::chrono::seconds (5), [this] { return openInputs.empty(); });
        }

    private:
        void awaitLetGo()
        {
            std::unique_lock<std::mutex> g (gateLock);
            gate.wait_for (g, std::chrono::seconds (20), [this] { return letGoNow; });
        }

        void handBackBuffers (HMIDIIN handle, OpenInput& in)
        {
            while (! in.queue.empty())
            {
                auto* header = in.queue.front();
                in.queue.pop_front();
                checkHeld (header);
                held.erase (header);
                header->dwBytesRecorded = 0;
                header->dwFlags = (header->dwFlags & ~(DWORD) MHDR_INQUEUE) | MHDR_DONE;
                callIn (handle, in, MIM_LONGDATA, (DWORD_PTR) header);
            }
        }

        /** Where the pedal's first version reply is cut (the byte there lost),
            under longErrorMidMessage; -1 for a message handed on whole. The
            worker asks for the version again when no reply comes. */
        int cutMidMessage (const juce::uint8* raw, int size)
        {
            if (fault != Fault::longErrorMidMessage || messageCut || size < 10 || raw[0] != 0xF0 || raw[6] != 0x04)
                return -1;
            messageCut = true;
            const int at = size / 2;
            spliced.assign (raw, raw + at);
            spliced.insert (spliced.end(), raw + at + 1, raw + size);
            return at;
        }

        std::vector<WireMessage> traffic; // by port name, for the traced and plain runs
        std::vector<std::vector<juce::uint8>> sentWhole;
        std::vector<juce::uint8> spliced;
        bool messageCut = false;
        int outputListReads = 0;
        std::mutex gateLock; // guards letGoNow
        std::condition_variable gate;
        bool letGoNow = false;
    };

    const midi::WinMmFunctions& StandInWinMm::functions()
    {
        static const midi::WinMmFunctions table {
            inGetNumDevs, inGetDevCaps, inMessage, inOpen, inPrepareHeader, inUnprepareHeader, inAddBuffer, inStart, inStop, inReset, inClose,
            outGetNumDevs, outGetDevCaps, outMessage, outOpen, outShortMsg, outPrepareHeader, outUnprepareHeader, outLongMsg, outReset, outClose
        };
        return table;
    }

    //==============================================================================
    /** Passes every call on, and keeps why each send that failed did, as the
        run's log would show it. */
    struct SendFailures final : midi::ForwardingMidiService
    {
        using ForwardingMidiService::ForwardingMidiService;

        std::unique_ptr<midi::OutputPort> openOutput (int position) override
        {
            auto port = service.openOutput (position);
            return port == nullptr ? nullptr : std::make_unique<Tapped> (std::move (port), *this);
        }

        juce::StringArray get()
        {
            const std::lock_guard<std::mutex> l (lock);
            return texts;
        }

    private:
        struct Tapped final : midi::OutputPort
        {
            Tapped (std::unique_ptr<midi::OutputPort> p, SendFailures& o)
                : port (std::move (p))
                , owner (o)
            {
            }

            bool sendMessageNow (const juce::MidiMessage& message) override
            {
                if (port->sendMessageNow (message))
                    return true;
                const std::lock_guard<std::mutex> l (owner.lock);
                owner.texts.add (port->describeLastFailure());
                return false;
            }

            juce::String describeLastFailure() const override { return port->describeLastFailure(); }

            std::unique_ptr<midi::OutputPort> port;
            SendFailures& owner;
        };

        std::mutex lock;
        juce::StringArray texts; // guarded by lock
    };

    /** Passes the service on, keeping every SysEx message its inputs hand to
        the port layer's callback. */
    class InputTap final : public midi::ForwardingMidiService
    {
    public:
        using ForwardingMidiService::ForwardingMidiService;

        std::unique_ptr<midi::InputPort> openInput (int position, juce::MidiInputCallback* callback) override
        {
            auto tapped = std::make_unique<Tapped> (*this, callback);
            auto port = service.openInput (position, tapped.get());
            const std::lock_guard<std::mutex> l (lock);
            taps.push_back (std::move (tapped)); // outlives the port
            return port;
        }

        std::vector<std::vector<juce::uint8>> getReceived()
        {
            const std::lock_guard<std::mutex> l (lock);
            return received;
        }

    private:
        struct Tapped final : juce::MidiInputCallback
        {
            Tapped (InputTap& t, juce::MidiInputCallback* c)
                : tap (t)
                , callback (c)
            {
            }

            void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
            {
                if (message.isSysEx())
                {
                    const std::lock_guard<std::mutex> l (tap.lock);
                    tap.received.emplace_back (message.getRawData(), message.getRawData() + message.getRawDataSize());
                }
                callback->handleIncomingMidiMessage (source, message);
            }

            InputTap& tap;
            juce::MidiInputCallback* const callback;
        };

        std::mutex lock;
        std::vector<std::unique_ptr<Tapped>> taps;      // guarded by lock
        std::vector<std::vector<juce::uint8>> received; // guarded by lock
    };

    //==============================================================================
    /** The whole product's update path over the stand-in: the test support's
        rig on the port layer of ours, the pedal on the stand-in's side. */
    struct Updater
    {
        Updater (Fault fault, sim::PedalSettings settings, controller::RunKind run = controller::RunKind::automatic)
            : Updater (fault, settings, std::nullopt, false, run)
        {
        }

        /** Beside another pedal of the model, in a socket of its own, plugged
            in before the one to update or after it. */
        Updater (Fault fault, sim::PedalSettings settings, std::optional<sim::PedalSettings> another, bool anotherPluggedInFirst,
                 controller::RunKind run = controller::RunKind::automatic, bool traced = false)
            : standIn (clock, fault)
            , runLog (traced ? std::make_unique<runtime::RunLog> (logFile.getFile(), clock) : nullptr)
            , tracing (traced ? std::make_unique<midi::TracingMidiService> (tap, *runLog) : nullptr)
            , rig (clock, tracing != nullptr ? static_cast<midi::MidiService&> (*tracing) : tap, run)
        {
            pedal = std::make_unique<sim::SimulatedPedal> (clock, standIn, settings);
            if (another.has_value())
                other = std::make_unique<sim::SimulatedPedal> (clock, standIn, *another);
            if (other != nullptr && anotherPluggedInFirst)
                other->plugIn();
            pedal->plugIn();
            if (other != nullptr && ! anotherPluggedInFirst)
                other->plugIn();
        }

        /** The SysEx messages the pedal received before the erase: the
            identity requests of the searches that came before the update. */
        int requestsBeforeErase()
        {
            int requests = 0;
            for (const auto& r : pedal->getReceived())
            {
                if (r.bytes.size() > 6 && r.bytes[6] == 0x51)
                    break;
                requests += r.bytes.size() > 6 && r.bytes[0] == 0xF0 ? 1 : 0;
            }
            return requests;
        }

        /** The erase and data messages the pedal received, in order, from
            the last erase message on: the last update's. */
        std::vector<sim::SimulatedPedal::Received> imageMessages()
        {
            std::vector<sim::SimulatedPedal::Received> image;
            for (const auto& r : pedal->getReceived())
            {
                if (r.bytes.size() > 6 && r.bytes[6] == 0x51)
                    image.clear();
                if (r.bytes.size() > 6 && (r.bytes[6] == 0x51 || r.bytes[6] == 0x52))
                    image.push_back (r);
            }
            return image;
        }

        testing_support::ManualClock clock;
        StandInWinMm standIn;
        std::unique_ptr<sim::SimulatedPedal> pedal;
        std::unique_ptr<sim::SimulatedPedal> other; // null: the pedal alone
        midi::WinMmMidiService service { StandInWinMm::functions(), clock };
        SendFailures sendFailures { service };
        InputTap tap { sendFailures };
        // With the tracing service, as `--log` runs, over the tap.
        juce::TemporaryFile logFile { ".log" };
        std::unique_ptr<runtime::RunLog> runLog;
        std::unique_ptr<midi::TracingMidiService> tracing;
        // Last: destroyed first, which stops its worker.
        UpdateRig rig;
    };

    struct WinMmStandIn : ::testing::Test
    {
        juce::ScopedJuceInitialiser_GUI juce;
    };

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }
} // namespace

namespace
{
    struct Case
    {
        const char* id; // the test's name
        const char* name;
        Fault fault;
        sim::PedalScenario scenario;
        juce::String outcome;
        int exitCode;
        int firmwareMessagesReceived; // erase and data messages that reached the pedal (the last update's)
        bool ownerRetries = false;    // an interactive run, in which the owner updates again after the failure
    };
    const std::vector<Case> cases {
        { "healthy", "healthy", Fault::none, sim::PedalScenario::healthy, success, 0, 517 },
        { "a_buffer_never_handed_back", "(a) a send's buffer never handed back", Fault::keepsBuffer, sim::PedalScenario::healthy, failure, -1, keptFirmwareMessage - 1 },
        { "b_send_to_a_gone_device_blocks", "(b) a send to a device that has gone blocks 5 s", Fault::goneDeviceBlocks, sim::PedalScenario::vanishesMidUpload, disconnected, -1, 259 },
        { "c_not_ready_three_times", "(c) MIDIERR_NOTREADY three times a message", Fault::notReady, sim::PedalScenario::healthy, success, 0, 517 },
        { "d_sysex_in_six_byte_pieces", "(d) SysEx input in 6-byte pieces", Fault::sixBytePieces, sim::PedalScenario::healthy, success, 0, 517 },
        { "d_sysex_in_single_bytes", "(d) SysEx input in single bytes", Fault::singleBytes, sim::PedalScenario::healthy, success, 0, 517 },
        { "e_eighty_slow_endpoints", "(e) 80 other endpoints, 20 ms a list read", Fault::slowEndpoints, sim::PedalScenario::healthy, success, 0, 517 },
        { "f_renamed_after_restart", "(f) back after its restart under a renamed port", Fault::renamedAfterRestart, sim::PedalScenario::healthy, success, 0, 517 },
        { "g_daw_holds_a_port", "(g) a DAW holds an unrelated port", Fault::dawHoldsPort, sim::PedalScenario::healthy, success, 0, 517 },
        // Clock, active sensing and notes on the cable, and identity only when asked.
        { "h_input_deaf_after_start", "(h) an input deaf for 50 ms after its start, a busy cable", Fault::none, sim::PedalScenario::inputStartsLate, success, 0, 517 },
        // The input side's cases.
        { "m_long_error_between_a_messages_pieces", "(m) MIM_LONGERROR between the two pieces of a message", Fault::longErrorMidMessage, sim::PedalScenario::healthy, success, 0, 517 },

        // The output's driver calls, and what reaches the devices.
        { "i_send_blocks_in_the_driver", "(i) a send blocks 20 s in the driver, its reset, unprepare and close waiting for it", Fault::blocksInDriver, sim::PedalScenario::healthy, failure, -1, keptFirmwareMessage - 1 },
        { "j_retry_once_the_blocked_send_returned", "(j) the same, then the owner's retry once the call has returned", Fault::blocksInDriver, sim::PedalScenario::healthy, success, 0, 517, true },
        { "k_silent_namesake", "(k) a healthy update beside a silent device of the pedal's name", Fault::silentNamesake, sim::PedalScenario::healthy, success, 0, 517 },
    };

    struct WinMmStandInCase : ::testing::TestWithParam<Case>
    {
        juce::ScopedJuceInitialiser_GUI juce;
    };
} // namespace

// One test a case, so that CTest runs the cases side by side.
TEST_P (WinMmStandInCase, updates_the_pedal_or_fails_within_the_send_limit_whatever_the_driver_does)
{
    const auto& c = GetParam();
    SCOPED_TRACE (c.name);
    sim::PedalSettings settings;
    settings.scenario = c.scenario;
    Updater u (c.fault, settings, c.ownerRetries ? controller::RunKind::interactive : controller::RunKind::automatic);
    const auto buttonEnables = [&] { return std::count_if (u.rig.log.begin(), u.rig.log.end(), [] (const Delivery& d) { return d.type() == message::UpdateButtonEnable::code; }); };
    const auto clickUpdate = [&] {
        const auto before = buttonEnables();
        ASSERT_TRUE (u.clock.runUntil ([&] { return buttonEnables() > before; },
                                       60000.0))
            << "the pedal not offered for an update; the device lines: " << u.rig.deviceLines().joinIntoString (" | ");
        u.rig.controller.post (new message::UpdateRequest());
    };
    const auto awaitOutcome = [&] {
        // The test's own limit: a send that never ends fails here instead of hanging.
        ASSERT_TRUE (u.clock.runUntil ([&] { return u.rig.outcome().isNotEmpty(); },
                                       300000.0))
            << "no outcome; the device lines: " << u.rig.deviceLines().joinIntoString (" | ");
    };
    if (c.ownerRetries)
    {
        u.rig.controller.start (controller::RunKind::interactive);
        ASSERT_NO_FATAL_FAILURE (clickUpdate());
    }
    else
    {
        u.rig.controller.start (controller::RunKind::automatic);
    }
    ASSERT_NO_FATAL_FAILURE (awaitOutcome());

    if (c.fault == Fault::blocksInDriver)
    {
        // The send that blocks fails at its limit, however long the driver
        // holds the port's lock, and says why.
        const double failedAt = u.clock.now();
        const auto image = u.imageMessages();
        ASSERT_GT (image.size(), 2u);
        const double limitMs = midi::winMmSendLimitMilliseconds ((int) image[1].bytes.size()); // a data message's
        const auto limit = juce::String (juce::roundToInt (limitMs));
        EXPECT_EQ ((int) image.size(), keptFirmwareMessage - 1);
        EXPECT_EQ (u.rig.outcome(), failure);
        EXPECT_LE (failedAt - u.standIn.getBlockedSendAt(), limitMs + 100.0);
        EXPECT_EQ (u.sendFailures.get().joinIntoString (" | "), "midiOutLongMsg had not returned after " + limit + " ms (limit " + limit + " ms); the port was given up and is closed once the driver returns");
        std::printf ("[ stand-in ] %s: failed %.1f ms after the send that blocked\n", c.name, failedAt - u.standIn.getBlockedSendAt());
    }
    if (c.ownerRetries)
    {
        // Once the call has returned the port is closed: the search opens
        // the pedal's ports again, and the owner's retry goes through.
        ASSERT_TRUE (u.clock.runUntil ([&] { return u.standIn.getFigures().callsUnderWay == 0; },
                                       blockedSendMs * 2));
        ASSERT_NO_FATAL_FAILURE (clickUpdate());
        ASSERT_NO_FATAL_FAILURE (awaitOutcome());
    }
    const double endedAt = u.clock.now();
    EXPECT_EQ (u.rig.outcome(), c.outcome);
    EXPECT_EQ (u.rig.controller.getExitCode(), c.exitCode);

    const auto image = u.imageMessages();
    EXPECT_EQ ((int) image.size(), c.firmwareMessagesReceived) << "erase and data messages that reached the pedal";
    if (c.outcome == success)
    {
        // Byte for byte, the new firmware running.
        std::vector<juce::uint8> received;
        for (const auto& r : image)
            received.insert (received.end(), r.bytes.begin(), r.bytes.end());
        ASSERT_EQ (received.size(), (size_t) u.rig.firmware.getSize());
        EXPECT_TRUE (std::equal (received.begin(), received.end(), u.rig.firmware.getData()));
        EXPECT_EQ (u.pedal->getState().version, 0x10023001);
    }
    else
    {
        // Failed within the send limit of the message that did not go out, and nothing sent after it.
        const double lastSent = image.back().time;
        const double limit = midi::winMmSendLimitMilliseconds (600) + 100.0 + 150.0; // the reset's wait, the pace
        EXPECT_LE (endedAt - lastSent, limit);
        u.clock.advance (2000.0);
        EXPECT_EQ ((int) u.imageMessages().size(), c.firmwareMessagesReceived) << "nothing sent after the failure";
    }

    // The worker ends, and every port closes, whatever the driver holds.
    u.rig.downloader->stopWorker (5000);
    EXPECT_FALSE (u.rig.downloader->isThreadRunning());
    u.rig.midi.closeMidiDevice();
    if (c.fault == Fault::blocksInDriver && ! c.ownerRetries)
    {
        // The run ends with the send still in the driver: nothing waits for it.
        EXPECT_EQ (u.standIn.getFigures().callsUnderWay, 1);
        return;
    }
    ASSERT_TRUE (u.clock.runUntil ([&] { return u.standIn.getFigures().callsUnderWay == 0; },
                                   goneSendBlockMs * 2));

    const auto figures = u.standIn.getFigures();
    EXPECT_EQ (u.standIn.getViolations(), std::vector<juce::String>()) << "a header changed while the driver held it";
    EXPECT_EQ (figures.headersStillPrepared, figures.headersKept) << "every header the driver gave back is unprepared";
    EXPECT_EQ (figures.headersKept, c.fault == Fault::keepsBuffer ? 1 : 0);
    EXPECT_EQ (figures.inputOverruns, 0) << "an input ran out of buffers";

    std::vector<double> gaps;
    for (size_t i = 2; i < image.size(); ++i)
        gaps.push_back (image[i].time - image[i - 1].time);
    if (c.fault == Fault::slowEndpoints)
    {
        EXPECT_NEAR (median (gaps), 100.0, 1.0) << "the pace";
        EXPECT_LE (figures.longestMessageThreadCall, listReadCostMs) << "a stall of the message thread";
    }
    if (c.fault == Fault::dawHoldsPort)
    {
        for (const auto& line : u.rig.deviceLines())
            EXPECT_FALSE (line.contains (dawPortName)) << line;
    }
    if (c.outcome == success && ! c.ownerRetries)
    {
        // Nothing reached the pedal but what the update sent: no reset's
        // channel messages after a search or after the last data message.
        for (const auto& w : u.standIn.wireOf (*u.pedal))
            EXPECT_EQ (w.kind, StandInWinMm::Wire::sysEx) << (w.kind == StandInWinMm::Wire::reset ? "a reset" : "a short message") << " at " << w.time << " ms";
    }
    if (c.fault == Fault::silentNamesake)
    {
        // The other device of the pedal's name heard the identity requests alone.
        const auto heard = u.standIn.wireOfNamesake();
        EXPECT_FALSE (heard.empty());
        for (const auto& w : heard)
        {
            EXPECT_EQ (w.kind, StandInWinMm::Wire::sysEx) << (w.kind == StandInWinMm::Wire::reset ? "a reset" : "a short message") << " at " << w.time << " ms";
            EXPECT_EQ (w.bytes, identityRequestBytes) << "at " << w.time << " ms";
        }
        juce::StringArray times;
        for (const auto& w : heard)
            times.add (juce::String (w.time / 1000.0, 2) + " s");
        std::printf ("[ stand-in ] %s: %d messages reached the pedal's output; the namesake's heard %d, at %s\n",
                     c.name, (int) u.standIn.wireOf (*u.pedal).size(), (int) heard.size(), times.joinIntoString (", ").toRawUTF8());
    }
    if (c.scenario == sim::PedalScenario::inputStartsLate)
    {
        // The pedal answers only when asked: found by the reply to the
        // first search's one request, which came after the deaf moment.
        EXPECT_EQ (u.requestsBeforeErase(), 1) << "identity requests before the erase";
        EXPECT_GT (figures.deafDrops, 0) << "nothing reached the input while it was deaf";
    }

    // What the port layer's callback received: messages a device sent
    // whole, byte for byte, never one put together from the pieces on
    // either side of bytes the driver lost.
    const auto received = u.tap.getReceived();
    const auto whole = u.standIn.getSentWhole();
    for (const auto& r : received)
        EXPECT_NE (std::find (whole.begin(), whole.end(), r), whole.end()) << "a message no device sent whole: " << juce::String::toHexString (r.data(), (int) r.size());
    if (c.fault == Fault::longErrorMidMessage)
    {
        const auto spliced = u.standIn.getSpliced();
        ASSERT_FALSE (spliced.empty()) << "no message was cut";
        EXPECT_EQ (std::count (received.begin(), received.end(), spliced), 0) << "the spliced message reached the port layer";
        EXPECT_EQ (received, whole) << "what the port layer received";
    }

    // One line a case, for the benchmarks and the record (the clock's time).
    std::printf ("[ stand-in ] %s: %s, exit %d, %d firmware messages reached the pedal, ended at %.1f s, %d list reads (%d in the upload), "
                 "median gap %.1f ms, longest gap %.1f ms, longest message-thread call %.1f ms\n",
                 c.name, u.rig.outcome().toRawUTF8(), u.rig.controller.getExitCode(), (int) image.size(), endedAt / 1000.0, figures.listReads, figures.uploadListReads,
                 median (gaps), gaps.empty() ? 0.0 : *std::max_element (gaps.begin(), gaps.end()), figures.longestMessageThreadCall);
}

INSTANTIATE_TEST_SUITE_P (WinMmStandIn, WinMmStandInCase, ::testing::ValuesIn (cases), [] (const ::testing::TestParamInfo<Case>& param) { return std::string (param.param.id); });

namespace
{
    /** Two pedals of the model on two devices: the one to update in boot mode,
        the other playing on the old version. After the restart both are
        "Halden55", and only the device tells them apart. */
    struct TwoPedalCase
    {
        const char* id; // the test's name
        const char* name;
        bool playingPluggedInFirst;
        Fault listing; // where the restarted device's ports are listed
    };
    const std::vector<TwoPedalCase> twoPedalCases {
        { "boot_mode_first_restarted_listed_last", "the one in boot mode plugged in first, listed last after its restart", false, Fault::none },
        { "boot_mode_first_restarted_listed_first", "the one in boot mode plugged in first, listed first after its restart", false, Fault::restartedListedFirst },
        { "playing_first_restarted_listed_last", "the playing one plugged in first, the one updated listed last after its restart", true, Fault::none },
        { "playing_first_restarted_listed_first", "the playing one plugged in first, the one updated listed first after its restart", true, Fault::restartedListedFirst },
    };

    bool isFirmware (const sim::SimulatedPedal::Received& r)
    {
        return r.bytes.size() > 6 && r.bytes[0] == 0xF0 && (r.bytes[6] == 0x51 || r.bytes[6] == 0x52);
    }

    struct WinMmStandInTwoPedals : ::testing::TestWithParam<TwoPedalCase>
    {
        juce::ScopedJuceInitialiser_GUI juce;
    };
} // namespace

TEST_P (WinMmStandInTwoPedals, reads_back_the_updated_pedal_by_its_device_and_never_writes_to_or_asks_the_version_of_the_other)
{
    const auto& c = GetParam();
    SCOPED_TRACE (c.name);
    sim::PedalSettings playing;
    playing.scenario = sim::PedalScenario::notInBootMode;
    Updater u (c.listing, {}, playing, c.playingPluggedInFirst);
    u.rig.controller.start (controller::RunKind::automatic);

    ASSERT_TRUE (u.clock.runUntil ([&] { return u.rig.outcome().isNotEmpty(); },
                                   300000.0))
        << "no outcome; the device lines: " << u.rig.deviceLines().joinIntoString (" | ");
    EXPECT_EQ (u.rig.outcome(), success);
    EXPECT_EQ (u.rig.controller.getExitCode(), 0);

    // The updated pedal: the image byte for byte, then asked for its
    // version after its restart, which it answers with the image's.
    const auto image = u.imageMessages();
    ASSERT_FALSE (image.empty());
    std::vector<juce::uint8> received;
    for (const auto& r : image)
        received.insert (received.end(), r.bytes.begin(), r.bytes.end());
    ASSERT_EQ (received.size(), (size_t) u.rig.firmware.getSize());
    EXPECT_TRUE (std::equal (received.begin(), received.end(), u.rig.firmware.getData()));
    EXPECT_EQ (u.pedal->getState().restarts, 1);
    EXPECT_EQ (u.pedal->getState().version, 0x10023001);
    const double uploadStarted = image.front().time;
    const double lastData = image.back().time;
    int versionRequests = 0;
    for (const auto& r : u.pedal->getReceived())
        versionRequests += r.time >= lastData && r.bytes == versionRequestBytes ? 1 : 0;
    EXPECT_GE (versionRequests, 1) << "version requests to the updated pedal after its restart";

    // The other: no firmware ever, and from the upload on identity requests alone.
    EXPECT_EQ (u.other->getState().dataMessagesWritten, 0);
    EXPECT_EQ (u.other->getState().version, 0x10022F0A);
    int identityRequests = 0;
    for (const auto& r : u.other->getReceived())
    {
        EXPECT_FALSE (isFirmware (r)) << "a firmware message reached the other pedal at " << r.time << " ms";
        if (r.time < uploadStarted)
            continue;
        EXPECT_EQ (r.bytes, identityRequestBytes) << "the other pedal heard at " << r.time << " ms";
        identityRequests += r.time >= lastData ? 1 : 0;
    }
    // Asked who it is after the restart and answering as the model: it
    // was there to be taken for the updated one.
    EXPECT_GE (identityRequests, 1);

    u.rig.downloader->stopWorker (5000);
    u.rig.midi.closeMidiDevice();
    EXPECT_EQ (u.standIn.getViolations(), std::vector<juce::String>());

    std::printf ("[ stand-in ] %s: %s, exit %d, %d version requests to the updated pedal after the upload, "
                 "%d identity requests to the other after the upload, ended at %.1f s\n",
                 c.name, u.rig.outcome().toRawUTF8(), u.rig.controller.getExitCode(), versionRequests, identityRequests, u.clock.now() / 1000.0);
}

INSTANTIATE_TEST_SUITE_P (WinMmStandIn, WinMmStandInTwoPedals, ::testing::ValuesIn (twoPedalCases), [] (const ::testing::TestParamInfo<TwoPedalCase>& param) { return std::string (param.param.id); });

namespace
{
    /** A device that never answers. */
    struct SilentDevice final : sim::MidiDevice
    {
        void handleMessageFromHost (const juce::MidiMessage&) override {}
    };

    struct Ignored final : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override {}
    };
} // namespace

TEST_F (WinMmStandIn, closes_an_input_by_stopping_resetting_taking_every_buffer_back_unpreparing_and_only_then_closing)
{
    testing_support::ManualClock clock;
    StandInWinMm standIn (clock, Fault::none);
    SilentDevice device;
    standIn.publishPorts (device, "Halden55 boot", "Halden55 boot");
    midi::WinMmMidiService service (StandInWinMm::functions(), clock);
    ASSERT_EQ (service.getInputNames(), juce::StringArray ({ "Halden55 boot" }));

    Ignored callback;
    auto input = service.openInput (0, &callback);
    ASSERT_NE (input, nullptr);
    input->start();
    input.reset();

    auto calls = standIn.getCalls();
    const auto started = std::find (calls.begin(), calls.end(), "midiInStart");
    ASSERT_NE (started, calls.end());
    const std::vector<juce::String> closing (started + 1, calls.end());
    const auto buffers = (size_t) std::count (calls.begin(), started, "midiInPrepareHeader");
    ASSERT_GT (buffers, 0u);
    std::vector<juce::String> expected { "midiInStop", "midiInReset" };
    expected.insert (expected.end(), buffers, "midiInUnprepareHeader");
    expected.push_back ("midiInClose");
    EXPECT_EQ (closing, expected);
    EXPECT_EQ (standIn.getViolations(), std::vector<juce::String>());
    EXPECT_EQ (standIn.getFigures().headersStillPrepared, 0);
}

TEST_F (WinMmStandIn, names_one_device_for_an_input_and_an_output_of_it_two_for_two_devices_of_one_name_and_the_same_after_a_restart)
{
    testing_support::ManualClock clock;
    StandInWinMm standIn (clock, Fault::none);
    SilentDevice first, second;
    standIn.publishPorts (first, "Halden55 boot", "Halden55 boot");
    standIn.publishPorts (second, "Halden55 boot", "Halden55 boot");
    midi::WinMmMidiService service (StandInWinMm::functions(), clock);
    ASSERT_EQ (service.getInputNames(), juce::StringArray ({ "Halden55 boot", "Halden55 boot-2" }));
    ASSERT_EQ (service.getOutputNames().size(), 2);

    // The interface path up to its class: the input's and the output's
    // references differ, the device does not.
    EXPECT_EQ (service.getInputDevice (0), "\\\\?\\usb#vid_fff0&pid_0055&mi_00#6&2a5e3d2&0&0000");
    EXPECT_EQ (service.getOutputDevice (0), service.getInputDevice (0));
    EXPECT_EQ (service.getOutputDevice (1), service.getInputDevice (1));
    EXPECT_NE (service.getInputDevice (1), service.getInputDevice (0));

    // The first restarts: listed last now, under the same device.
    const auto before = service.getInputDevice (0);
    standIn.withdrawPorts (first);
    standIn.publishPorts (first, "Halden55 boot", "Halden55 boot");
    ASSERT_EQ (service.getInputNames().size(), 2);
    ASSERT_EQ (service.getOutputNames().size(), 2);
    EXPECT_EQ (service.getInputDevice (1), before);
    EXPECT_EQ (service.getOutputDevice (1), before);
    EXPECT_EQ (service.getInputDevice (2), juce::String()) << "past the listing";
}

TEST_F (WinMmStandIn, gives_up_on_a_driver_that_stays_busy_within_the_send_limit_and_unprepares_the_header)
{
    testing_support::ManualClock clock;
    StandInWinMm standIn (clock, Fault::neverReady);
    SilentDevice device;
    standIn.publishPorts (device, "Halden55 boot", "Halden55 boot");
    midi::WinMmMidiService service (StandInWinMm::functions(), clock);
    ASSERT_EQ (service.getOutputNames().size(), 1);

    auto output = service.openOutput (0);
    ASSERT_NE (output, nullptr);
    std::vector<juce::uint8> message (600, 0x11);
    message.front() = 0xF0;
    message.back() = 0xF7;
    EXPECT_FALSE (output->sendMessageNow (juce::MidiMessage (message.data(), (int) message.size())));
    EXPECT_LE (clock.now(), midi::winMmSendLimitMilliseconds (600));
    EXPECT_EQ (output->describeLastFailure(), "midiOutLongMsg: MIDIERR_NOTREADY");
    EXPECT_EQ (standIn.getFigures().headersStillPrepared, 0);
    EXPECT_EQ (standIn.getViolations(), std::vector<juce::String>());
}

TEST_F (WinMmStandIn, reads_the_port_lists_once_100_ms_after_a_burst_of_device_change_notices_and_again_1_s_after_it_and_keeps_the_2_s_period)
{
    // No pedal: one search, then the watch reads the two lists every 2 s.
    sim::PedalSettings settings;
    settings.scenario = sim::PedalScenario::absent;
    Updater u (Fault::none, settings);
    u.rig.controller.start (controller::RunKind::automatic);
    const auto reads = [&] { return u.standIn.getFigures().listReads; };

    ASSERT_TRUE (u.clock.runUntil ([&] { return ! u.rig.deviceLines().isEmpty(); },
                                   5000.0));
    const int afterSearch = reads();
    ASSERT_TRUE (u.clock.runUntil ([&] { return reads() > afterSearch; },
                                   3000.0));
    const double watchRead = u.clock.now();
    const int afterWatchRead = reads();
    const int readsARound = afterWatchRead - afterSearch;
    u.clock.advance (1000.0);
    ASSERT_EQ (reads(), afterWatchRead) << "a read before the period was up, without a notice";

    // What Windows broadcasts to every top-level window when a device comes
    // or goes; sent to this thread's windows only, not to the programs the
    // Windows tests run beside this one. A device that comes brings a burst.
    const auto notice = [] {
        EnumThreadWindows (
            GetCurrentThreadId(), [] (HWND window, LPARAM) -> BOOL {
                SendMessageW (window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
                return TRUE; },
            0);
    };
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
            u.clock.advance (40.0);
        notice();
    }
    const double lastNotice = u.clock.now();
    ASSERT_EQ (reads(), afterWatchRead) << "a read inside the burst";

    ASSERT_TRUE (u.clock.runUntil ([&] { return reads() > afterWatchRead; },
                                   150.0))
        << "no list read within 150 ms of the burst's last notice";
    const double promptedRead = u.clock.now();
    EXPECT_NEAR (promptedRead - lastNotice, 100.0, 1.0);
    EXPECT_LT (promptedRead - watchRead, 1300.0);

    // Read again a second after the burst, the burst read once before it.
    const int afterPromptedRead = reads();
    ASSERT_TRUE (u.clock.runUntil ([&] { return reads() > afterPromptedRead; },
                                   1500.0));
    const double lateRead = u.clock.now();
    EXPECT_NEAR (lateRead - lastNotice, 1000.0, 1.0);
    EXPECT_EQ (afterPromptedRead - afterWatchRead, readsARound) << "the burst was read more than once";

    // The period goes on from the later read.
    const int afterLateRead = reads();
    ASSERT_TRUE (u.clock.runUntil ([&] { return reads() > afterLateRead; },
                                   2500.0));
    EXPECT_NEAR (u.clock.now() - lateRead, 2000.0, 1.0);
}

namespace
{
    // Cases run without the tracing service and with it, as `--log` runs.
    const std::vector<Case> tracedCases {
        { "healthy", "healthy", Fault::none, sim::PedalScenario::healthy, success, 0, 517 },
        { "l_done_without_a_callback", "(l) a header marked done without a callback", Fault::doneWithoutCallback, sim::PedalScenario::healthy, failure, -1, 0 },
    };

    struct WinMmStandInTraced : ::testing::TestWithParam<Case>
    {
        juce::ScopedJuceInitialiser_GUI juce;
    };

    struct TracedRun
    {
        juce::String outcome;
        int exitCode = 0;
        double endedAt = 0.0;
        std::vector<StandInWinMm::WireMessage> wire;
        std::pair<int, int> listReads;
        juce::String log;
    };

    TracedRun runTraced (const Case& c, bool traced)
    {
        TracedRun run;
        {
            sim::PedalSettings settings;
            settings.scenario = c.scenario;
            Updater u (c.fault, settings, std::nullopt, false, controller::RunKind::automatic, traced);
            u.rig.controller.start (controller::RunKind::automatic);
            run.outcome = u.clock.runUntil ([&] { return u.rig.outcome().isNotEmpty(); },
                                            300000.0)
                              ? u.rig.outcome()
                              : juce::String ("(no outcome)");
            run.endedAt = u.clock.now();
            run.exitCode = u.rig.controller.getExitCode();
            u.rig.downloader->stopWorker (5000);
            u.rig.midi.closeMidiDevice();
            u.clock.runUntil ([&] { return u.standIn.getFigures().callsUnderWay == 0; },
                              goneSendBlockMs * 2);
            run.wire = u.standIn.getWireTraffic();
            run.listReads = u.standIn.getListReads();
            EXPECT_EQ (u.standIn.getViolations(), std::vector<juce::String>());
            if (u.runLog != nullptr)
            {
                u.runLog->flush();
                run.log = u.logFile.getFile().loadFileAsString();
            }
        }
        return run;
    }

    /** "identity request 2, data 512, reset 1" for each port: what reached it, by kind. */
    juce::String countByKind (const std::vector<StandInWinMm::WireMessage>& wire)
    {
        std::map<juce::String, std::map<juce::String, int>> counts;
        for (const auto& m : wire)
        {
            const auto& b = m.bytes;
            const bool makers = b.size() > 6 && b[0] == 0xF0;
            const auto kind = b.empty() ? "reset" : ! makers   ? "other"
                                                : b[6] == 0x00 ? "identity request"
                                                : b[6] == 0x03 ? "version request"
                                                : b[6] == 0x51 ? "erase"
                                                : b[6] == 0x52 ? "data"
                                                               : "other SysEx";
            ++counts[m.port][kind];
        }
        juce::StringArray ports;
        for (const auto& [port, kinds] : counts)
        {
            juce::StringArray parts;
            for (const auto& [kind, n] : kinds)
                parts.add (kind + " " + juce::String (n));
            ports.add (port + ": " + parts.joinIntoString (", "));
        }
        return ports.joinIntoString ("; ");
    }
} // namespace

TEST_P (WinMmStandInTraced, ends_the_same_and_sends_the_same_to_every_port_with_the_tracing_service_as_without_it)
{
    const auto& c = GetParam();
    SCOPED_TRACE (c.name);
    const auto plain = runTraced (c, false);
    const auto traced = runTraced (c, true);

    EXPECT_EQ (plain.outcome, c.outcome);
    EXPECT_EQ (plain.exitCode, c.exitCode);
    EXPECT_EQ ((int) std::count_if (plain.wire.begin(), plain.wire.end(), [] (const StandInWinMm::WireMessage& m) { return m.bytes.size() > 6 && m.bytes[0] == 0xF0 && (m.bytes[6] == 0x51 || m.bytes[6] == 0x52); }),
               c.firmwareMessagesReceived)
        << "erase and data messages on the wire";
    EXPECT_EQ (traced.outcome, plain.outcome);
    EXPECT_EQ (traced.exitCode, plain.exitCode);
    EXPECT_EQ (traced.endedAt, plain.endedAt);
    EXPECT_TRUE (traced.log.contains ("opened output")) << "the traced run wrote no log";
    // The same calls: the log names ports from the listings it passed on.
    // Its first lines describe the system, which reads each list once more
    // without replacing the listing that positions refer to.
    EXPECT_EQ (traced.listReads.first, plain.listReads.first + 1) << "input list reads";
    EXPECT_EQ (traced.listReads.second, plain.listReads.second + 1) << "output list reads";

    // Message by message, port by port, resets included.
    EXPECT_EQ (traced.wire.size(), plain.wire.size());
    const auto differs = std::mismatch (plain.wire.begin(), plain.wire.end(), traced.wire.begin(), traced.wire.end());
    if (differs.first != plain.wire.end() || differs.second != traced.wire.end())
        ADD_FAILURE() << "the wire traffic differs from message " << (differs.first - plain.wire.begin()) << " on: without the log "
                      << (differs.first != plain.wire.end() ? differs.first->port + " " + juce::String::toHexString (differs.first->bytes.data(), (int) differs.first->bytes.size()) : juce::String ("nothing"))
                      << ", with it " << (differs.second != traced.wire.end() ? differs.second->port + " " + juce::String::toHexString (differs.second->bytes.data(), (int) differs.second->bytes.size()) : juce::String ("nothing"));

    std::printf ("[ stand-in ] %s: without the log %s at %.1f s (%s); with it %s at %.1f s (%s)\n", c.name,
                 plain.outcome.toRawUTF8(), plain.endedAt / 1000.0, countByKind (plain.wire).toRawUTF8(),
                 traced.outcome.toRawUTF8(), traced.endedAt / 1000.0, countByKind (traced.wire).toRawUTF8());
}

INSTANTIATE_TEST_SUITE_P (WinMmStandIn, WinMmStandInTraced, ::testing::ValuesIn (tracedCases), [] (const ::testing::TestParamInfo<Case>& param) { return std::string (param.param.id); });

TEST_F (WinMmStandIn, gives_up_within_its_limit_an_input_whose_stop_or_buffers_do_not_come_back_and_closes_it_once_they_do)
{
    for (const auto fault : { Fault::inputStopBlocks, Fault::inputKeepsBuffers })
    {
        SCOPED_TRACE (fault == Fault::inputStopBlocks ? "midiInStop does not return" : "the reset hands no buffer back");
        testing_support::ManualClock clock;
        StandInWinMm standIn (clock, fault);
        SilentDevice device;
        standIn.publishPorts (device, "Halden55 boot", "Halden55 boot");
        midi::WinMmMidiService service (StandInWinMm::functions(), clock);
        ASSERT_EQ (service.getInputNames().size(), 1);

        Ignored callback;
        auto input = service.openInput (0, &callback);
        ASSERT_NE (input, nullptr);
        input->start();
        const double closing = clock.now();
        const auto realStart = juce::Time::getMillisecondCounterHiRes();
        input.reset();
        EXPECT_LE (clock.now() - closing, 1500.0) << "the close's limit";
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - realStart, 5000.0) << "the closing thread waited inside the driver";
        EXPECT_EQ (standIn.openInputCount(), 1) << "closed under the driver";

        // The driver lets go: the port's thread closes the input, its
        // buffers unprepared, and the device opens again in the same run.
        standIn.letGo();
        EXPECT_TRUE (standIn.awaitInputsClosed()) << "the input is still open once the driver let go";
        EXPECT_EQ (standIn.getFigures().headersStillPrepared, 0);
        EXPECT_EQ (standIn.getViolations(), std::vector<juce::String>());
        auto again = service.openInput (0, &callback);
        EXPECT_NE (again, nullptr) << "the device does not open again";
        again.reset();
        standIn.letGo();
        EXPECT_TRUE (standIn.awaitInputsClosed());
    }
}
