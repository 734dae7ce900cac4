#include "midi/native/WinMmApi.h"

#include <mutex>
#include <vector>

#ifndef DRV_QUERYDEVICEINTERFACE
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)
#endif

namespace midi
{
const WinMmFunctions& systemWinMm()
{
    static const WinMmFunctions functions{
        midiInGetNumDevs, midiInGetDevCapsW, midiInMessage, midiInOpen, midiInPrepareHeader, midiInUnprepareHeader,
        midiInAddBuffer, midiInStart, midiInStop, midiInReset, midiInClose,
        midiOutGetNumDevs, midiOutGetDevCapsW, midiOutMessage, midiOutOpen, midiOutShortMsg, midiOutPrepareHeader,
        midiOutUnprepareHeader, midiOutLongMsg, midiOutReset, midiOutClose};
    return functions;
}

namespace winmm
{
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

    namespace
    {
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
    } // namespace

    juce::String inputInterface (const WinMmFunctions& functions, UINT id)
    {
        return interfaceOf (functions.inMessage, id);
    }

    juce::String outputInterface (const WinMmFunctions& functions, UINT id)
    {
        return interfaceOf (functions.outMessage, id);
    }

    juce::String deviceOfInterface (const juce::String& path)
    {
        // "\\?\usb#vid_xxxx&pid_xxxx&mi_01#<instance>#{class guid}\<reference>":
        // the instance names the device in its socket (its serial number,
        // or its hub and port); the class and the reference may differ
        // between a device's input and its output.
        const auto classStart = path.indexOf ("#{");
        return (classStart > 0 ? path.substring (0, classStart) : path).toLowerCase();
    }

    void keepForever (std::shared_ptr<void> what)
    {
        static std::mutex lock;
        static auto* kept = new std::vector<std::shared_ptr<void>>(); // never destroyed
        const std::lock_guard<std::mutex> l (lock);
        kept->push_back (std::move (what));
    }
} // namespace winmm
} // namespace midi
