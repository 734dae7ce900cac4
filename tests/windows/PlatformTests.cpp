// The Windows side of ending a run and of keeping the computer awake, as the
// platform does it (fwtests.exe, run under Wine by scripts/test-windows.sh).

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/Platform.h"
#include "app/native/Platform_windows.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <string>

namespace
{
    /** Stands in for user32's shutdown block reason functions in this
        program's import table, for as long as it lives, and keeps each
        window's reason as Windows does: Wine 8's ShutdownBlockReasonCreate
        refuses every call, and it has no ShutdownBlockReasonQuery at all.
        The updater's code in this program calls them through that table. */
    class BlockReasonStandIn
    {
    public:
        BlockReasonStandIn()
        {
            installed = replaceImport ("ShutdownBlockReasonCreate", (void*) &create, originalCreate)
                        && replaceImport ("ShutdownBlockReasonDestroy", (void*) &destroy, originalDestroy);
        }

        ~BlockReasonStandIn()
        {
            void* unused = nullptr;
            if (originalCreate != nullptr)
                replaceImport ("ShutdownBlockReasonCreate", originalCreate, unused);
            if (originalDestroy != nullptr)
                replaceImport ("ShutdownBlockReasonDestroy", originalDestroy, unused);
            reasons().clear();
        }

        bool isInstalled() const { return installed; }

        /** The window's reason, as ShutdownBlockReasonQuery would read it; empty when none. */
        static juce::String of (HWND window)
        {
            const auto found = reasons().find (window);
            return found != reasons().end() ? juce::String (found->second.c_str()) : juce::String();
        }

    private:
        static std::map<HWND, std::wstring>& reasons()
        {
            static std::map<HWND, std::wstring> byWindow;
            return byWindow;
        }

        static BOOL WINAPI create (HWND window, LPCWSTR reason)
        {
            if (! IsWindow (window) || reason == nullptr)
                return FALSE;
            reasons()[window] = reason;
            return TRUE;
        }

        static BOOL WINAPI destroy (HWND window) { return reasons().erase (window) > 0; }

        /** Points the import of user32's function at the replacement; the
            one it pointed at before goes to previous. */
        static bool replaceImport (const char* name, void* replacement, void*& previous)
        {
            auto* base = (BYTE*) GetModuleHandleW (nullptr);
            const auto* nt = (const IMAGE_NT_HEADERS*) (base + ((const IMAGE_DOS_HEADER*) base)->e_lfanew);
            const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
            for (auto* library = (IMAGE_IMPORT_DESCRIPTOR*) (base + imports.VirtualAddress); library->Name != 0; ++library)
            {
                if (_stricmp ((const char*) (base + library->Name), "user32.dll") != 0 || library->OriginalFirstThunk == 0)
                    continue;
                auto* names = (IMAGE_THUNK_DATA*) (base + library->OriginalFirstThunk);
                auto* slots = (IMAGE_THUNK_DATA*) (base + library->FirstThunk);
                for (; names->u1.AddressOfData != 0; ++names, ++slots)
                {
                    if (IMAGE_SNAP_BY_ORDINAL (names->u1.Ordinal)
                        || std::strcmp ((const char*) ((IMAGE_IMPORT_BY_NAME*) (base + names->u1.AddressOfData))->Name, name) != 0)
                        continue;
                    DWORD protection = 0;
                    if (! VirtualProtect (&slots->u1.Function, sizeof (slots->u1.Function), PAGE_READWRITE, &protection))
                        return false;
                    previous = (void*) slots->u1.Function;
                    slots->u1.Function = (ULONG_PTR) replacement;
                    VirtualProtect (&slots->u1.Function, sizeof (slots->u1.Function), protection, &protection);
                    return true;
                }
            }
            return false;
        }

        bool installed = false;
        void* originalCreate = nullptr;
        void* originalDestroy = nullptr;
    };

    /** A top-level window of the framework's, counting the close requests
        its window procedure hands on. */
    struct TopLevelWindow final : juce::Component
    {
        TopLevelWindow()
        {
            setSize (200, 100);
            addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        }
        ~TopLevelWindow() override { removeFromDesktop(); }
        void userTriedToCloseWindow() override { ++closeRequests; }
        HWND handle() const { return (HWND) getPeer()->getNativeHandle(); }
        int closeRequests = 0;
    };

    /** Delivers what is queued for a moment and tells whether a quit was asked for. */
    bool quitRequested()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        return juce::MessageManager::getInstance()->hasStopMessageBeenSent();
    }
} // namespace

TEST (WindowsEndings, ctrl_c_and_ctrl_break_are_handled_by_asking_the_message_thread_to_quit)
{
    for (const DWORD event : { (DWORD) CTRL_C_EVENT, (DWORD) CTRL_BREAK_EVENT })
    {
        // A loop of its own for each event: once stopped, a loop stays stopped.
        const juce::ScopedJuceInitialiser_GUI juce;
        EXPECT_TRUE (app::handleConsoleControlEvent (event)) << event << ": left to the default handler, which ends the process";
        EXPECT_TRUE (quitRequested()) << event;
    }

    // Events it does not know go on to the next handler.
    const juce::ScopedJuceInitialiser_GUI juce;
    EXPECT_FALSE (app::handleConsoleControlEvent (99));
    EXPECT_FALSE (quitRequested());
}

// Log-off and shut-down: from the erase message to the outcome the main
// window answers "not now", names the reason, and tells the application when
// the session ends after all; otherwise the framework's own handling stays.
TEST (WindowsEndings, during_the_update_the_main_window_holds_off_the_session_end_names_why_and_reports_a_forced_end)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const BlockReasonStandIn reasons;
    ASSERT_TRUE (reasons.isInstalled()) << "this program imports no shutdown block reason functions from user32";

    TopLevelWindow window;
    const auto hwnd = window.handle();
    const auto queryEndSession = [hwnd] { return SendMessageW (hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF); };
    const auto frameworkProcedure = GetWindowLongPtrW (hwnd, GWLP_WNDPROC);

    // Without an application object the framework lets the session end.
    EXPECT_EQ (queryEndSession(), TRUE) << "before the update";
    EXPECT_EQ (BlockReasonStandIn::of (hwnd), juce::String());

    int sessionEnds = 0;
    juce::String whyNot;
    std::unique_ptr<app::KeepAwake> held;
    // The application records the interrupted run and lets the hold go, inside the message.
    held = app::keepComputerAwake (whyNot, hwnd, [&] { ++sessionEnds; held.reset(); });
    ASSERT_NE (held, nullptr) << whyNot;

    EXPECT_EQ (queryEndSession(), FALSE) << "during the update";
    EXPECT_EQ (BlockReasonStandIn::of (hwnd), juce::String (app::keepAwakeReason));
    SendMessageW (hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ (window.closeRequests, 1) << "other messages still reach the framework";
    SendMessageW (hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_EQ (sessionEnds, 0) << "a cancelled session end ends nothing";

    SendMessageW (hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ (sessionEnds, 1);
    EXPECT_TRUE (held == nullptr);

    // Let go (here by the forced end): the framework's handling again.
    EXPECT_EQ (GetWindowLongPtrW (hwnd, GWLP_WNDPROC), frameworkProcedure);
    EXPECT_EQ (BlockReasonStandIn::of (hwnd), juce::String());
    EXPECT_EQ (queryEndSession(), TRUE) << "after the update";

    // Held again and let go at the outcome, with nothing ended.
    held = app::keepComputerAwake (whyNot, hwnd, [&] { ++sessionEnds; });
    EXPECT_EQ (queryEndSession(), FALSE);
    held.reset();
    EXPECT_EQ (queryEndSession(), TRUE);
    EXPECT_EQ (sessionEnds, 1);
}

TEST (WindowsEndings, keeps_the_computer_awake_through_the_thread_execution_state_and_gives_it_back)
{
    // A call without ES_CONTINUOUS changes nothing lasting: it reads the state.
    const auto stateNow = [] { return SetThreadExecutionState (0) & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED); };

    juce::String whyNot;
    auto awake = app::keepComputerAwake (whyNot);
    ASSERT_NE (awake, nullptr) << whyNot;
    EXPECT_EQ (stateNow(), (EXECUTION_STATE) (ES_CONTINUOUS | ES_SYSTEM_REQUIRED));

    awake.reset();
    EXPECT_EQ (stateNow(), (EXECUTION_STATE) ES_CONTINUOUS);
}
