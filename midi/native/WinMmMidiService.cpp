// Listing WinMM's ports, naming their devices, describing the stack, and
// opening the ports (WinMmInputPort, WinMmOutputPort). Message thread and the
// Downloader's worker, one at a time.

#include "midi/native/WinMmMidiService.h"

#include "midi/native/WinMmInputPort.h"
#include "midi/native/WinMmOutputPort.h"

#ifndef DRV_QUERYDEVICEINTERFACE
// Headers that already declare the first message are taken to declare both, so the pair is defined
// or skipped together.
#define DRV_QUERYDEVICEINTERFACE (DRV_RESERVED + 12)
#define DRV_QUERYDEVICEINTERFACESIZE (DRV_RESERVED + 13)
#endif

namespace midi
{
    namespace
    {
        // The high byte is the major number and the low byte the minor, both printed in decimal
        // without padding: 0x0105 gives "1.5" and 0x010A gives "1.10".
        juce::String versionText (MMVERSION version)
        {
            return juce::String ((int) HIBYTE (version)) + "." + juce::String ((int) LOBYTE (version));
        }

        // A template because WinMM describes inputs and outputs with two unrelated structs that
        // share these four fields. The name printed is the driver's own, without the "-2" a
        // listing may have added.
        template <typename Caps>
        juce::String describeCaps (const Caps& caps)
        {
            return "'" + juce::String (caps.szPname) + "', manufacturer id " + juce::String ((int) caps.wMid) + ", product id " + juce::String ((int) caps.wPid) + ", driver version " + versionText (caps.vDriverVersion);
        }

        /** The device interface WinMM names for a port (a USB device's path,
            or the Windows MIDI service's endpoint), or empty. */
        template <typename Handle>
        juce::String interfaceOf (MMRESULT (WINAPI* message) (Handle, UINT, DWORD_PTR, DWORD_PTR), UINT id)
        {
            ULONG size = 0;
            // WinMM accepts a device id in the handle's place for these queries, so no port has to
            // be open. The size comes back in bytes: less than one character means there is no
            // path, and the upper bound keeps a driver's wrong answer from becoming a huge
            // allocation.
            if (message ((Handle) (UINT_PTR) id, DRV_QUERYDEVICEINTERFACESIZE, (DWORD_PTR) &size, 0) != MMSYSERR_NOERROR || size < sizeof (WCHAR) || size > 4096)
                return {};

            // One element more than the driver is told about: a size of 10 bytes allocates 6
            // characters, and the last stays zero, so the string ends even if the driver writes no
            // terminator.
            std::vector<WCHAR> path (size / sizeof (WCHAR) + 1, 0);
            if (message ((Handle) (UINT_PTR) id, DRV_QUERYDEVICEINTERFACE, (DWORD_PTR) path.data(), size) != MMSYSERR_NOERROR)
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
            // Without a class part indexOf gives -1 and the whole path is kept. Lower case lets an
            // input's and an output's path compare equal when the driver spells them differently:
            // "USB#A#1#{x}" and "usb#a#1#{y}" both become "usb#a#1".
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
                    SERVICE_STATUS status {};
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

            using WineVersion = const char*(CDECL*) ();
            // Wine's ntdll exports this function and Windows' own does not, so a null address
            // means no suffix. The module is loaded in every process, so its handle needs no
            // release.
            if (auto wine = (WineVersion) (void*) GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "wine_get_version"))
                stack << ", under Wine " << wine();
            return stack;
        }
    } // namespace

    // The function table is kept by reference, here and in each input's core. A port that was
    // given up still closes through it later on its own thread, so the table has to outlive the
    // service as well as its ports.
    WinMmMidiService::WinMmMidiService (const WinMmFunctions& functions, runtime::Clock& c)
        : winmm (functions)
        , clock (c)
    {
        notices = std::make_unique<WinMmDeviceNotices> ([this] {
                                                        // The prompt runs with the lock held, so a prompt
                                                        // that calls setListChangePrompt would deadlock.
                                                        const std::lock_guard<std::mutex> l (promptLock);
                                                        if (listChangePrompt)
                                                            listChangePrompt(); });
    }

    // Members go in reverse order of declaration: the notices first, while the prompt and its
    // lock, which their callback uses, still exist.
    WinMmMidiService::~WinMmMidiService() = default;

    // Waits for a prompt under way; once this returns, the previous prompt is not running and will
    // not be called again. An empty function turns prompting off.
    void WinMmMidiService::setListChangePrompt (std::function<void()> prompt)
    {
        const std::lock_guard<std::mutex> l (promptLock);
        listChangePrompt = std::move (prompt);
    }

    int WinMmMidiService::getInputStartMilliseconds()
    {
        return winMmInputStartMilliseconds();
    }

    // Asks the driver afresh and leaves the stored listing alone. A device that refuses its
    // description is left out of names and ids alike, so both stay in step while positions and ids
    // may part: if id 1 of 0, 1, 2 fails, position 1 means id 2.
    WinMmMidiService::Listing WinMmMidiService::listInputs()
    {
        Listing listing;
        const auto count = winmm.inGetNumDevs();
        for (UINT id = 0; id < count; ++id)
        {
            MIDIINCAPSW caps {};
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
            MIDIOUTCAPSW caps {};
            if (winmm.outGetDevCaps (id, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
                continue;
            listing.names.add (juce::String (caps.szPname));
            listing.ids.push_back (id);
        }
        // Case counts, and the first of equal names stays plain: "A", "A", "a" become "A", "A-2",
        // "a". Order and count are unchanged, so each name still matches its id.
        listing.names.appendNumbersToDuplicates (false, false, juce::CharPointer_UTF8 ("-"), juce::CharPointer_UTF8 (""));
        return listing;
    }

    juce::StringArray WinMmMidiService::getInputNames()
    {
        // The driver is asked before the lock is taken, which then covers only the copy. Positions
        // from an earlier input listing lose their meaning here; output positions are untouched.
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

    // Compares numbered names: of two devices called "A", unplugging either one makes "A-2"
    // disappear while "A" stays listed. The outputs are not asked for when the input is already
    // missing.
    bool WinMmMidiService::areListed (const juce::String& inputName, const juce::String& outputName)
    {
        // Asked all through the upload: the listings that positions refer to stay.
        return listInputs().names.contains (inputName) && listOutputs().names.contains (outputName);
    }

    // Gives (UINT) -1 for a position outside the latest listing, which includes every position
    // before the first getInputNames.
    UINT WinMmMidiService::inputId (int position)
    {
        const std::lock_guard<std::mutex> l (listingLock);
        return juce::isPositiveAndBelow (position, (int) inputs.ids.size()) ? inputs.ids[(size_t) position] : (UINT) -1;
    }

    // Callers must test for (UINT) -1 before using the id: WinMM reads that value as the MIDI
    // mapper, not as an error.
    UINT WinMmMidiService::outputId (int position)
    {
        const std::lock_guard<std::mutex> l (listingLock);
        return juce::isPositiveAndBelow (position, (int) outputs.ids.size()) ? outputs.ids[(size_t) position] : (UINT) -1;
    }

    juce::StringArray WinMmMidiService::describeSystem()
    {
        // Read without replacing the listings that positions refer to.
        const double start = clock.now();
        const auto in = listInputs();
        const auto out = listOutputs();
        // Taken before describeStack runs, so the time covers the two listings and not the service
        // manager's answers.
        const double took = clock.now() - start;

        juce::StringArray lines;
        lines.add (describeStack());
        lines.add ("listing the MIDI ports took " + juce::String (took, 1) + " ms (" + juce::String (in.names.size()) + " inputs, " + juce::String (out.names.size()) + " outputs)");
        return lines;
    }

    // Empty when the position is not listed or the driver refuses the description; a missing
    // interface path only drops the last part of the text.
    juce::String WinMmMidiService::describeInput (int position)
    {
        const auto id = inputId (position);
        MIDIINCAPSW caps {};
        if (id == (UINT) -1 || winmm.inGetDevCaps (id, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
            return {};
        const auto path = interfaceOf (winmm.inMessage, id);
        return "WinMM input " + juce::String ((int) id) + ": " + describeCaps (caps) + (path.isNotEmpty() ? ", interface " + path : juce::String());
    }

    juce::String WinMmMidiService::describeOutput (int position)
    {
        const auto id = outputId (position);
        MIDIOUTCAPSW caps {};
        if (id == (UINT) -1 || winmm.outGetDevCaps (id, &caps, sizeof (caps)) != MMSYSERR_NOERROR)
            return {};
        const auto path = interfaceOf (winmm.outMessage, id);
        return "WinMM output " + juce::String ((int) id) + ": " + describeCaps (caps) + (path.isNotEmpty() ? ", interface " + path : juce::String());
    }

    // Empty for an unlisted position and also for a driver that names no interface, so two empty
    // results do not show that an input and an output belong together.
    juce::String WinMmMidiService::getInputDevice (int position)
    {
        const auto id = inputId (position);
        return id == (UINT) -1 ? juce::String() : deviceOfInterface (interfaceOf (winmm.inMessage, id));
    }

    juce::String WinMmMidiService::getOutputDevice (int position)
    {
        const auto id = outputId (position);
        return id == (UINT) -1 ? juce::String() : deviceOfInterface (interfaceOf (winmm.outMessage, id));
    }

    std::unique_ptr<InputPort> WinMmMidiService::openInput (int position, juce::MidiInputCallback* callback)
    {
        const auto id = inputId (position);
        if (id == (UINT) -1)
            return nullptr;

        // Copied out so that the lock is free during the open, which can wait on the driver. The
        // id and the name are read under separate locks and match only because no other call
        // replaces the listing in between.
        juce::String name;
        {
            const std::lock_guard<std::mutex> l (listingLock);
            name = inputs.names[position];
        }
        return openWinMmInput (winmm, clock, id, name, callback);
    }

    std::unique_ptr<OutputPort> WinMmMidiService::openOutput (int position)
    {
        const auto id = outputId (position);
        if (id == (UINT) -1)
            return nullptr;
        return openWinMmOutput (winmm, clock, id);
    }
} // namespace midi
