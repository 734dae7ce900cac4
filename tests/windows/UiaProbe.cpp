// Asks a window what a screen reader asks it through UI Automation, from
// another process, as a screen reader does:
//
//   fwuiaprobe.exe TITLE SECONDS
//
// Waits for a top-level window with the title, then until it answers
// WM_GETOBJECT for the UI Automation root with a provider (a window that
// answers nothing returns 0 from the default window procedure), and prints
//   root provider after S s
// or, when it never does within SECONDS,
//   no root provider within S s
// Then it reads the window's element and its children through UI
// Automation's client functions, as far as this system's UI Automation
// answers them (5 s at most):
//   window: NAME | CONTROLTYPE | FRAMEWORK
//   child: NAME | CONTROLTYPE | VALUE
// or a line "not answered: WHAT (WHY)". Exit status 0 when the root provider
// came, 1 otherwise. Plain Win32, no framework; the client
// functions are looked up at run time (MinGW's headers declare few of them).

#include "ProbeCommon.h"

#include <windows.h>

#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
    // UI Automation's identifiers (UIAutomationClient.h).
    constexpr long uiaRootObjectId = -25;
    constexpr int controlTypeProperty = 30003, nameProperty = 30005, frameworkIdProperty = 30024,
                  valueProperty = 30045, rangeValueProperty = 30047;
    constexpr int navigateNextSibling = 1, navigateFirstChild = 3;

    DECLARE_HANDLE (Node);

    struct Condition
    {
        int type; // ConditionType_True = 0
    };

    struct CacheRequest
    {
        Condition* viewCondition;
        int scope; // TreeScope_Element = 1
        int* properties;
        int propertyCount;
        int* patterns;
        int patternCount;
        int elementMode; // AutomationElementMode_Full = 1
    };

    using NodeFromHandle = HRESULT (WINAPI*) (HWND, Node*);
    using GetPropertyValue = HRESULT (WINAPI*) (Node, int, VARIANT*);
    using Navigate = HRESULT (WINAPI*) (Node, int, Condition*, CacheRequest*, SAFEARRAY**, BSTR*);
    using NodeFromVariant = HRESULT (WINAPI*) (VARIANT*, Node*);
    using NodeRelease = BOOL (WINAPI*) (Node);

    struct Client
    {
        NodeFromHandle nodeFromHandle = nullptr;
        GetPropertyValue getPropertyValue = nullptr;
        Navigate navigate = nullptr;
        NodeFromVariant nodeFromVariant = nullptr;
        NodeRelease nodeRelease = nullptr;
    };

    // Written by the reading thread, read by main.
    std::atomic<bool> finished { false };
    std::atomic<const char*> stage { "reading the window's element" };

    std::string utf8 (const wchar_t* text)
    {
        if (text == nullptr)
            return {};
        const int length = WideCharToMultiByte (CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        std::string result ((size_t) length, '\0');
        WideCharToMultiByte (CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
        result.resize (result.empty() ? 0 : result.size() - 1);
        return result;
    }

    const char* controlTypeName (int type)
    {
        switch (type)
        {
            case 50000: return "button";
            case 50004: return "edit";
            case 50012: return "progress bar";
            case 50020: return "text";
            case 50025: return "custom";
            case 50026: return "group";
            case 50030: return "document";
            case 50032: return "window";
            case 50033: return "pane";
            default: return nullptr;
        }
    }

    /** A property as one line's field; empty when the element has none. */
    std::string property (const Client& client, Node node, int id)
    {
        VARIANT v;
        VariantInit (&v);
        if (FAILED (client.getPropertyValue (node, id, &v)))
            return "(failed)";

        std::string text;
        if (v.vt == VT_BSTR)
            text = utf8 (v.bstrVal);
        else if (v.vt == VT_I4 && id == controlTypeProperty)
            text = controlTypeName (v.lVal) != nullptr ? controlTypeName (v.lVal) : std::to_string (v.lVal);
        else if (v.vt == VT_I4)
            text = std::to_string (v.lVal);
        else if (v.vt == VT_R8)
        {
            char number[32];
            std::snprintf (number, sizeof (number), "%.2f", v.dblVal);
            text = number;
        }
        VariantClear (&v);
        return text;
    }

    /** The element next to node in the direction, or null. */
    Node navigate (const Client& client, Node node, int direction)
    {
        Condition all { 0 };
        CacheRequest request { &all, 1, nullptr, 0, nullptr, 0, 1 };
        SAFEARRAY* found = nullptr;
        BSTR tree = nullptr;
        const HRESULT result = client.navigate (node, direction, &all, &request, &found, &tree);
        if (FAILED (result))
        {
            std::printf ("not answered: navigating the tree (0x%08lx)\n", (unsigned long) result);
            return nullptr;
        }

        Node next = nullptr;
        if (found != nullptr)
        {
            LONG index[2] = { 0, 0 };
            VARIANT v;
            VariantInit (&v);
            if (SUCCEEDED (SafeArrayGetElement (found, index, &v)))
                client.nodeFromVariant (&v, &next);
            VariantClear (&v);
            SafeArrayDestroy (found);
        }
        SysFreeString (tree);
        return next;
    }

    /** Reads the window's element and its children and prints them. */
    void readTree (HWND window)
    {
        struct Done
        {
            ~Done() { finished = true; }
        } done;

        CoInitializeEx (nullptr, COINIT_MULTITHREADED);

        Client client;
        if (auto* core = LoadLibraryW (L"uiautomationcore.dll"))
        {
            client.nodeFromHandle = (NodeFromHandle) (void*) GetProcAddress (core, "UiaNodeFromHandle");
            client.getPropertyValue = (GetPropertyValue) (void*) GetProcAddress (core, "UiaGetPropertyValue");
            client.navigate = (Navigate) (void*) GetProcAddress (core, "UiaNavigate");
            client.nodeFromVariant = (NodeFromVariant) (void*) GetProcAddress (core, "UiaHUiaNodeFromVariant");
            client.nodeRelease = (NodeRelease) (void*) GetProcAddress (core, "UiaNodeRelease");
        }

        if (client.nodeFromHandle == nullptr || client.getPropertyValue == nullptr || client.nodeRelease == nullptr)
        {
            std::printf ("not answered: no UI Automation client functions\n");
            return;
        }

        Node root = nullptr;
        const HRESULT fromHandle = client.nodeFromHandle (window, &root);
        if (FAILED (fromHandle) || root == nullptr)
        {
            std::printf ("not answered: the window's element (0x%08lx)\n", (unsigned long) fromHandle);
            return;
        }

        std::printf ("window: %s | %s | %s\n", property (client, root, nameProperty).c_str(),
                     property (client, root, controlTypeProperty).c_str(), property (client, root, frameworkIdProperty).c_str());
        std::fflush (stdout);

        if (client.navigate == nullptr || client.nodeFromVariant == nullptr)
        {
            std::printf ("not answered: no navigation of the tree\n");
            return;
        }

        stage = "navigating the tree";
        int children = 0;
        for (Node child = navigate (client, root, navigateFirstChild); child != nullptr && children < 50; ++children)
        {
            auto value = property (client, child, valueProperty);
            if (value.empty())
                value = property (client, child, rangeValueProperty);
            std::printf ("child: %s | %s | %s\n", property (client, child, nameProperty).c_str(),
                         property (client, child, controlTypeProperty).c_str(), value.c_str());
            std::fflush (stdout);

            Node next = navigate (client, child, navigateNextSibling);
            client.nodeRelease (child);
            child = next;
        }
        client.nodeRelease (root);
        std::printf ("%d children\n", children);
    }
} // namespace

int main (int argc, char* argv[])
{
    std::wstring title;
    double limit = 0.0;
    if (! probe::readArguments (argc, argv, "fwuiaprobe", title, limit))
        return 2;
    const double start = probe::secondsNow();

    // The window is looked up before every try: the framework may replace it
    // (a new handle, the same title) while it sets the window up.
    HWND window = nullptr;
    bool answered = false;
    while (! answered && probe::secondsNow() - start < limit)
    {
        window = FindWindowW (nullptr, title.c_str());
        DWORD_PTR result = 0;
        answered = window != nullptr
                   && SendMessageTimeoutW (window, WM_GETOBJECT, 0, (LPARAM) uiaRootObjectId, SMTO_NORMAL, 5000, &result) != 0
                   && result != 0;
        if (! answered)
            Sleep (50);
    }

    if (! answered)
    {
        std::printf ("no root provider within %.0f s%s\n", limit, window == nullptr ? " (no such window)" : "");
        return 1;
    }
    std::printf ("root provider after %.1f s\n", probe::secondsNow() - start);
    std::fflush (stdout);

    // Wine answers some client calls never: the tree is read on a thread of
    // its own, given a time limit.
    std::thread reader (readTree, window);
    const auto until = probe::secondsNow() + 5.0;
    while (! finished && probe::secondsNow() < until)
        Sleep (20);
    if (! finished)
    {
        std::printf ("not answered: %s (no reply within 5 s)\n", stage.load());
        std::fflush (stdout);
        ExitProcess (0); // the thread waits on a call that cannot be cancelled
    }
    reader.join();
    return 0;
}
