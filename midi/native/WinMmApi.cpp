// winmm.dll's functions as the port layer's table, WinMM's error names, and
// what a driver still holds kept for the process. Any thread.

#include "midi/native/WinMmApi.h"

#include <mutex>
#include <vector>

namespace midi
{
    const WinMmFunctions& systemWinMm()
    {
        // The entries fill WinMmFunctions by position, so their order must be that of its fields.
        // A swap between functions of one signature, such as midiInStop and midiInReset, would
        // still compile and call the wrong one.
        static const WinMmFunctions functions {
            midiInGetNumDevs, midiInGetDevCapsW, midiInMessage, midiInOpen, midiInPrepareHeader, midiInUnprepareHeader,
            midiInAddBuffer, midiInStart, midiInStop, midiInReset, midiInClose,
            midiOutGetNumDevs, midiOutGetDevCapsW, midiOutMessage, midiOutOpen, midiOutShortMsg, midiOutPrepareHeader,
            midiOutUnprepareHeader, midiOutLongMsg, midiOutReset, midiOutClose
        };
        return functions;
    }

    // Entries are only added, so whatever is passed lives until the process ends. The input port's
    // close() passes its whole InputCore when a header can't be unprepared or the handle won't
    // close.
    void keepForever (std::shared_ptr<void> what)
    {
        static std::mutex lock;
        // A plain static vector would free its entries at exit, while a driver might still write
        // into them.
        static auto* kept = new std::vector<std::shared_ptr<void>>(); // never destroyed
        // Each port closes on its own thread, so two may add at once.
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
            // A code without a case keeps its number: MIDIERR_NOMAP (66) gives "WinMM error 66".
            default:
                return "WinMM error " + juce::String ((int) result);
        }
    }
} // namespace midi
