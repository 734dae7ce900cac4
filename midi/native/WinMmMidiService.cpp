#include "midi/native/WinMmMidiService.h"

#include "midi/native/WinMmDeviceNotices.h"
#include "midi/native/WinMmInput.h"
#include "midi/native/WinMmOutput.h"

namespace midi
{
namespace
{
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

    juce::String versionText (MMVERSION version)
    {
        return juce::String ((int)HIBYTE (version)) + "." + juce::String ((int)LOBYTE (version));
    }

    template <typename Caps>
    juce::String describeCaps (const Caps& caps)
    {
        return "'" + juce::String (caps.szPname) + "', manufacturer id " + juce::String ((int)caps.wMid) + ", product id " + juce::String ((int)caps.wPid) + ", driver version " + versionText (caps.vDriverVersion);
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

    /** One list of WinMM's, named as the framework names it, so that names
        pair as they always have. */
    template <typename Caps, typename GetCaps>
    void listDevices (UINT count, GetCaps getCaps, juce::StringArray& names, std::vector<UINT>& ids)
    {
        for (UINT id = 0; id < count; ++id)
        {
            Caps caps{};
            if (getCaps (id, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
                continue;
            names.add (juce::String (caps.szPname));
            ids.push_back (id);
        }
        names.appendNumbersToDuplicates (false, false, juce::CharPointer_UTF8 ("-"), juce::CharPointer_UTF8 (""));
    }
} // namespace

WinMmMidiService::WinMmMidiService (const WinMmFunctions& functions, Clock& c)
    : winmm (functions)
    , clock (c)
    , clockLink (std::make_shared<winmm::ClockLink> (c))
    , notices (std::make_unique<winmm::DeviceNotices> (clockLink))
{
}

WinMmMidiService::~WinMmMidiService()
{
    notices.reset();
    // Ports given up may still be closing: from now on without the clock.
    clockLink->cut();
}

void WinMmMidiService::setListChangePrompt (std::function<void()> prompt)
{
    notices->setPrompt (std::move (prompt));
}

int WinMmMidiService::getInputStartMilliseconds()
{
    return inputStartMs;
}

WinMmMidiService::Listing WinMmMidiService::listInputs()
{
    Listing listing;
    listDevices<MIDIINCAPSW> (winmm.inGetNumDevs(), winmm.inGetDevCaps, listing.names, listing.ids);
    return listing;
}

WinMmMidiService::Listing WinMmMidiService::listOutputs()
{
    Listing listing;
    listDevices<MIDIOUTCAPSW> (winmm.outGetNumDevs(), winmm.outGetDevCaps, listing.names, listing.ids);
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
    const auto path = winmm::inputInterface (winmm, id);
    return "WinMM input " + juce::String ((int)id) + ": " + describeCaps (caps) + (path.isNotEmpty() ? ", interface " + path : juce::String());
}

juce::String WinMmMidiService::describeOutput (int position)
{
    const auto id = outputId (position);
    MIDIOUTCAPSW caps{};
    if (id == (UINT)-1 || winmm.outGetDevCaps (id, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
        return {};
    const auto path = winmm::outputInterface (winmm, id);
    return "WinMM output " + juce::String ((int)id) + ": " + describeCaps (caps) + (path.isNotEmpty() ? ", interface " + path : juce::String());
}

juce::String WinMmMidiService::getInputDevice (int position)
{
    const auto id = inputId (position);
    return id == (UINT)-1 ? juce::String() : winmm::deviceOfInterface (winmm::inputInterface (winmm, id));
}

juce::String WinMmMidiService::getOutputDevice (int position)
{
    const auto id = outputId (position);
    return id == (UINT)-1 ? juce::String() : winmm::deviceOfInterface (winmm::outputInterface (winmm, id));
}

std::unique_ptr<InputPort> WinMmMidiService::openInput (int position, juce::MidiInputCallback* callback)
{
    const auto id = inputId (position);
    if (id == (UINT)-1 || callback == nullptr)
        return nullptr;

    juce::String name;
    {
        const std::lock_guard<std::mutex> l (listingLock);
        name = inputs.names[position];
    }
    return winmm::openInput (winmm, clockLink, id, name, callback);
}

std::unique_ptr<OutputPort> WinMmMidiService::openOutput (int position)
{
    const auto id = outputId (position);
    if (id == (UINT)-1)
        return nullptr;
    return winmm::openOutput (winmm, clockLink, id);
}
} // namespace midi
