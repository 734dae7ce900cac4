#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace app::atspi
{
    /** An object on the accessibility bus: the connection that serves it and
        its path, as AT-SPI passes it, (so). */
    struct Reference
    {
        std::string bus;
        std::string path;
    };

    /** One AT-SPI event, a signal (siiva{sv}) from one of our objects. */
    struct Event
    {
        std::string path, interface, member, detail;
        int detail1 = 0, detail2 = 0;
        enum class Data
        {
            none,
            text,
            number,
            reference
        };
        Data data = Data::none;
        std::string text;
        double number = 0.0;
        Reference reference;
    };

    /** The program's windows as AT-SPI objects: the application at the
        root, each top-level window below it, then the framework's
        accessibility handlers as they nest (ignored ones left out, their
        children taken up). Answers the bus's calls and tells what changed
        since the last look. A path belongs to one handler for its lifetime;
        a call to a path whose handler has gone finds no object.

        Message thread only.
    */
    class Objects
    {
    public:
        explicit Objects (juce::String applicationName);

        /** Our connection's name, once the bus has given it. */
        void connected (const std::string& uniqueName);
        /** The registry's desktop, the application's parent. */
        void embedded (Reference desktop);

        /** Answers a method call to a path under the accessible root:
            positive when answered, 0 when it is none of ours. */
        int answer (sd_bus_message* call);
        /** Answers the cache's GetItems: none (every object is read as asked). */
        static int answerCache (sd_bus_message* call);

        /** The events that tell what differs since the last look (the first
            look tells nothing: the bus reads the objects when it meets them). */
        std::vector<Event> changes();

        /** What a screen reader is told of a window already up when the
            application joins the bus: the active window activated, the
            focused object focused. */
        std::vector<Event> present();

        /** Saying the text unasked, from the application. */
        Event announcement (const juce::String& text) const;

        static constexpr const char* prefix = "/org/a11y/atspi/accessible";
        static constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";

    private:
        struct Node
        {
            juce::AccessibilityHandler* handler = nullptr; // null for the application
            int id = 0;                                    // 0 for the application
            int parent = -1;                               // position in the walk
            int index = 0;                                 // among the parent's children
            std::vector<int> children;                     // positions in the walk
        };

        /** What an object showed when last looked at. */
        struct Seen
        {
            juce::String name, text;
            int tenth = -1;
            std::uint64_t states = 0;
            std::vector<int> children; // ids
        };

        /** Every object, the application first, parents before children. */
        std::vector<Node> walk();
        const Node* find (const std::vector<Node>& nodes, const char* path) const;
        std::string pathOf (const Node& node) const;
        Reference referenceOf (const Node& node) const;
        int idOf (juce::AccessibilityHandler* handler);

        juce::String nameOf (const Node& node) const;
        std::uint64_t statesOf (const Node& node) const;
        std::vector<std::string> interfacesOf (const Node& node) const;

        int answerAccessible (sd_bus_message* call, const std::vector<Node>& nodes, const Node& node, const char* member);
        int answerComponent (sd_bus_message* call, const std::vector<Node>& nodes, const Node& node, const char* member);
        int answerAction (sd_bus_message* call, const Node& node, const char* member);
        int answerText (sd_bus_message* call, const Node& node, const char* member);
        int answerProperties (sd_bus_message* call, const std::vector<Node>& nodes, const Node& node, const char* member);
        /** Appends a property as a variant; false when the object has none of that name. */
        bool appendProperty (sd_bus_message* m, const std::vector<Node>& nodes, const Node& node, const std::string& interface, const std::string& name);

        const juce::String applicationName;
        std::string uniqueName;
        Reference desktop { "", "/org/a11y/atspi/null" };
        int applicationId = 0; // the registry's, set by it

        std::map<juce::AccessibilityHandler*, int> ids;
        int nextId = 1;
        std::map<int, Seen> seen;
        bool looked = false;
    };
} // namespace app::atspi
