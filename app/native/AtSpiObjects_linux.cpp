// The program's windows as AT-SPI objects, read from the framework's
// accessibility handlers (app/native/AtSpiObjects_linux.h).

#include "app/native/AtSpiObjects_linux.h"

#include <cstring>
#include <limits>
#include <tuple>

namespace app::atspi
{
    namespace
    {
        using Role = juce::AccessibilityRole;

        // AT-SPI's numbering (at-spi2-core's AtspiRole and AtspiStateType).
        enum AtSpiState : int
        {
            // These values are bit numbers, not masks: statesOf shifts a one left by them, and
            // changes and present shift the state word right by them to test a single state. Some
            // lie above 31, so a mask needs 64 bits.
            active = 1,
            checked = 4,
            collapsed = 5,
            editable = 7,
            enabled = 8,
            expandable = 9,
            expanded = 10,
            focusable = 11,
            focused = 12,
            multiLine = 17,
            multiSelectable = 18,
            resizable = 21,
            selectable = 22,
            selected = 23,
            sensitive = 24,
            showing = 25,
            singleLine = 26,
            visible = 30,
            selectableText = 38,
            checkable = 41,
            readOnly = 43
        };

        // The two forms in which a role goes out on the bus: GetRole sends the number, GetRoleName
        // and GetLocalizedRoleName send the name. They have to describe the same role, so change
        // them as a pair.
        struct RoleName
        {
            std::uint32_t number;
            const char* name;
        };

        // Maps a framework role to AT-SPI's number and name. Several roles may share one entry: a
        // table header and a column both become 57, and a splash screen is told as a frame like an
        // ordinary window. Roles with no case of their own fall to "unknown", so the function has
        // an answer for any value.
        RoleName atSpiRole (Role role)
        {
            switch (role)
            {
                case Role::button: return { 43, "push button" };
                case Role::toggleButton: return { 62, "toggle button" };
                case Role::radioButton: return { 44, "radio button" };
                case Role::comboBox: return { 11, "combo box" };
                case Role::image: return { 27, "image" };
                case Role::slider: return { 51, "slider" };
                case Role::label: return { 29, "label" };
                case Role::staticText: return { 116, "static" };
                case Role::editableText: return { 61, "text" };
                case Role::menuItem: return { 35, "menu item" };
                case Role::menuBar: return { 34, "menu bar" };
                case Role::popupMenu: return { 41, "popup menu" };
                case Role::table: return { 55, "table" };
                case Role::tableHeader: return { 57, "table column header" };
                case Role::column: return { 57, "table column header" };
                case Role::row: return { 90, "table row" };
                case Role::cell: return { 56, "table cell" };
                case Role::hyperlink: return { 88, "link" };
                case Role::list: return { 31, "list" };
                case Role::listItem: return { 32, "list item" };
                case Role::tree: return { 65, "tree" };
                case Role::treeItem: return { 91, "tree item" };
                case Role::progressBar: return { 42, "progress bar" };
                case Role::group: return { 39, "panel" };
                case Role::dialogWindow: return { 16, "dialog" };
                case Role::window: return { 23, "frame" };
                case Role::scrollBar: return { 48, "scroll bar" };
                case Role::tooltip: return { 64, "tool tip" };
                case Role::splashScreen: return { 23, "frame" };
                case Role::ignored:
                case Role::unspecified:
                default: return { 67, "unknown" };
            }
        }

        // The root node has no handler and so no framework role to map; answerAccessible uses this
        // entry for it instead of calling atSpiRole.
        constexpr RoleName applicationRole { 75, "application" };

        // Decides who gets window treatment: nameOf falls back to the component's name, statesOf
        // adds the active and resizable states, and GetLayer answers differently. A role added
        // here changes all three at once.
        bool isWindow (Role role) { return role == Role::window || role == Role::dialogWindow || role == Role::splashScreen; }

        // Pairs a framework action with the name sent for it. The order of the table below is also
        // the order in which a client numbers an object's actions.
        struct NamedAction
        {
            juce::AccessibilityActionType type;
            const char* name;
        };

        // The actions a screen reader may ask for, in AT-SPI's names.
        constexpr NamedAction namedActions[] { { juce::AccessibilityActionType::press, "press" },
                                               { juce::AccessibilityActionType::toggle, "toggle" },
                                               { juce::AccessibilityActionType::showMenu, "menu" } };

        // Filters the table down to what this handler supports, keeping the table's order. An
        // action's index is its position in this result, not in the table: an object with only
        // toggle and showMenu has toggle at 0 and menu at 1. A null handler, as the root has,
        // gives an empty list.
        std::vector<NamedAction> actionsOf (const juce::AccessibilityHandler* handler)
        {
            std::vector<NamedAction> found;
            if (handler != nullptr)
                for (const auto& a : namedActions)
                    if (handler->getActions().contains (a.type))
                        found.push_back (a);
            return found;
        }

        /** The ranged value, where the object has one; a progress bar's as a percentage. */
        struct Ranged
        {
            // All four are in the same unit, so a change to the scale of one must be made to the
            // others too, as rangedValueOf does for a progress bar.
            double value, minimum, maximum, increment;
        };

        std::optional<Ranged> rangedValueOf (const juce::AccessibilityHandler* handler)
        {
            // Empty means that the object has no usable range. interfacesOf then leaves out the
            // Value interface and appendProperty refuses its properties, so the two agree about
            // the same object.
            auto* v = handler != nullptr ? handler->getValueInterface() : nullptr;
            if (v == nullptr || ! v->getRange().isValid())
                return {};

            const auto range = v->getRange();
            Ranged r { v->getCurrentValue(), range.getMinimumValue(), range.getMaximumValue(), range.getInterval() };
            if (handler->getRole() == Role::progressBar)
            {
                // Maps the bar's own range onto 0 to 100. With a range of 0 to 1, a value of 0.25
                // and an interval of 0.01, the scale is 100, the value becomes 25 and the
                // increment 1.
                const auto scale = 100.0 / (r.maximum - r.minimum);
                r = { (r.value - r.minimum) * scale, 0.0, 100.0, r.increment * scale };
            }
            return r;
        }

        /** The text a screen reader reads character by character: a text
            interface's, or a label's text value. */
        std::optional<juce::String> textOf (const juce::AccessibilityHandler* handler)
        {
            // An empty optional and an empty string mean different things to the callers: without
            // a value the object has no Text interface at all, while an empty string is a text of
            // length 0.
            if (handler == nullptr)
                return {};
            // Protected text, such as a password field's, is replaced by an empty string before it
            // can reach a reply or an event. The object still counts as having text, so it keeps
            // its Text interface.
            if (auto* t = handler->getTextInterface())
                return t->isDisplayingProtectedText() ? juce::String() : t->getText ({ 0, t->getTotalNumCharacters() });
            // A value interface without a valid range carries its value as words, so those are the
            // text. One with a valid range is left to rangedValueOf and gives no text here.
            if (auto* v = handler->getValueInterface(); v != nullptr && ! v->getRange().isValid())
                return v->getCurrentValueAsString();
            return {};
        }

        // Only a text interface has a caret. A label whose text comes from its value interface,
        // and a null handler, report 0.
        int caretOf (const juce::AccessibilityHandler* handler)
        {
            auto* t = handler != nullptr ? handler->getTextInterface() : nullptr;
            return t != nullptr ? t->getTextInsertionOffset() : 0;
        }

        // AT-SPI's text boundaries (GetTextAtOffset) and granularities
        // (GetStringAtOffset), as one kind of piece.
        enum class Piece
        {
            character,
            word,
            sentence,
            line,
            paragraph
        };

        // The start and end variants of a boundary are folded together: 1 and 2 both give the
        // word, 3 and 4 both the sentence. The numbering differs from the granularities': 2 is a
        // word here but a sentence in pieceOfGranularity, so the two functions can't stand in for
        // each other.
        Piece pieceOfBoundary (std::uint32_t boundary)
        {
            switch (boundary)
            {
                case 0: return Piece::character;
                case 1:
                case 2: return Piece::word;
                case 3:
                case 4: return Piece::sentence;
                default: return Piece::line;
            }
        }

        // Used for GetStringAtOffset alone. Numbers above 3 are taken as a paragraph, which
        // pieceAt cuts at newlines just as it does a line.
        Piece pieceOfGranularity (std::uint32_t granularity)
        {
            switch (granularity)
            {
                case 0: return Piece::character;
                case 1: return Piece::word;
                case 2: return Piece::sentence;
                case 3: return Piece::line;
                default: return Piece::paragraph;
            }
        }

        /** The piece of the text around the offset, [start, end). */
        juce::Range<int> pieceAt (const juce::String& text, int offset, Piece piece)
        {
            const int length = text.length();
            // An offset equal to the length is kept, since a caret may stand after the last
            // character. The clamp also keeps the loops below within the text when a client sends
            // a negative or too large offset.
            offset = juce::jlimit (0, length, offset);
            // At the very end this gives an empty range: for "abc" and offset 3 it is [3, 3),
            // while offset 2 gives [2, 3).
            if (piece == Piece::character)
                return { offset, juce::jmin (length, offset + 1) };

            // Tells whether a character closes a piece. Lines and paragraphs share the default
            // case, so both end at a newline; the character kind has already returned above.
            const auto ends = [piece] (juce::juce_wchar c) {
                switch (piece)
                {
                    case Piece::word: return juce::CharacterFunctions::isWhitespace (c);
                    case Piece::sentence: return c == '.' || c == '!' || c == '?' || c == '\n';
                    default: return c == '\n';
                }
            };

            // Walks back until the character before start is a separator, then forward to the next
            // one. For "ab cd" as words, offset 1 gives [0, 3), with the space, and offset 3 gives
            // [3, 5). For "abc\n" as lines, offset 4 stays at [4, 4), the empty last line.
            int start = offset;
            while (start > 0 && ! ends (text[start - 1]))
                --start;
            int end = offset;
            while (end < length && ! ends (text[end]))
                ++end;
            // The piece takes its separator with it (a line its newline, a
            // word the space after it).
            while (end < length && ends (text[end]))
                ++end;
            return { start, end };
        }

        /** The components below the parent in the keyboard's order, as the
            framework's focus traverser finds them, but disabled ones kept. */
        void findInKeyboardOrder (juce::Component& parent, std::vector<juce::Component*>& found)
        {
            // Hidden components are dropped here with everything below them, because the recursion
            // only goes through this list. Disabled ones stay, as isEnabled is not asked.
            std::vector<juce::Component*> local;
            for (auto* c : parent.getChildren())
                if (c->isVisible())
                    local.push_back (c);

            // The sort key, compared from left to right: explicit focus order, then always-on-top
            // first, then top to bottom, then left to right. An order of 0 counts as the largest
            // int, so a component with order 2 at y 300 still comes before one without an order at
            // y 10.
            const auto order = [] (const juce::Component* c) {
                const auto explicitOrder = c->getExplicitFocusOrder();
                return std::make_tuple (explicitOrder > 0 ? explicitOrder : std::numeric_limits<int>::max(), c->isAlwaysOnTop() ? 0 : 1, c->getY(), c->getX());
            };
            // The stable sort keeps components with equal keys in the parent's child order, so the
            // result doesn't change from one walk to the next. That matters because child indexes
            // are given to clients.
            std::stable_sort (local.begin(), local.end(), [&order] (auto* a, auto* b) { return order (a) < order (b); });

            for (auto* c : local)
            {
                found.push_back (c);
                // A focus container is listed itself, but what lies below it belongs to its own
                // childrenOf call. Descending here as well would put those objects into the tree
                // twice, under two parents.
                if (! c->isFocusContainer())
                    findInKeyboardOrder (*c, found);
            }
        }

        /** A handler's children. The framework's own list follows its
            keyboard traverser, which leaves disabled components out: the
            update button would vanish while the update runs, where the owner
            is to hear it disabled. */
        std::vector<juce::AccessibilityHandler*> childrenOf (juce::AccessibilityHandler& handler)
        {
            auto& component = handler.getComponent();
            // Components below a plain component were already listed under the nearest focus
            // container above it, so it reports no children of its own. A component without a
            // parent is the exception: nothing stands above it to list them, so it acts as a
            // container either way.
            if (! component.isFocusContainer() && component.getParentComponent() != nullptr)
                return {};

            std::vector<juce::Component*> components;
            findInKeyboardOrder (component, components);

            std::vector<juce::AccessibilityHandler*> children;
            // The filter works on handlers, after the components were collected. A component
            // without a handler, or with one that is ignored or not focusable, is left out, yet
            // those found below it still appear, as children of the same container.
            for (auto* c : components)
                if (auto* child = c->getAccessibilityHandler())
                    if (! child->isIgnored() && child->isVisibleWithinParent() && child->getCurrentState().isFocusable()
                        && std::find (children.begin(), children.end(), child) == children.end())
                        children.push_back (child);
            // The order of this list is what a client sees: walk numbers the children by it, and
            // GetChildAtIndex and GetIndexInParent use those numbers.
            return children;
        }

        // Writes a reference as AT-SPI's pair of bus name and object path. For use inside an array
        // or variant the caller must have opened the container with the matching "(so)" signature.
        void appendReference (sd_bus_message* m, const Reference& r)
        {
            sd_bus_message_append (m, "(so)", r.bus.c_str(), r.path.c_str());
        }

        // Builds the reply, lets fill append the body, then sends it. The fill function runs
        // before this returns, which is why callers may pass lambdas that capture their locals by
        // reference. The result follows sd-bus's handler convention: 1 for a call that was
        // answered, a negative number for an error; the answer methods return 0 for a call they
        // don't handle.
        int replyWith (sd_bus_message* call, const std::function<void (sd_bus_message*)>& fill)
        {
            sd_bus_message* reply = nullptr;
            int r = sd_bus_message_new_method_return (call, &reply);
            if (r < 0)
                return r;
            fill (reply);
            // With a null bus, sd-bus sends on the connection the message belongs to. Sending
            // doesn't take over this function's reference, so the reply is released afterwards
            // whether sending worked or not.
            r = sd_bus_send (nullptr, reply, nullptr);
            sd_bus_message_unref (reply);
            return r < 0 ? r : 1;
        }

        // D-Bus strings have to be UTF-8, while offsets and lengths in this code count the
        // characters of the juce::String. Cut a text before converting it, as part does in
        // answerText.
        std::string utf8 (const juce::String& s) { return s.toStdString(); }

        juce::Rectangle<int> extentsOf (const juce::Component& c, std::uint32_t coordinates)
        {
            // Subtracting the window's screen position turns screen bounds into window bounds: a
            // component at (130, 90) in a window at (100, 50) is reported at (30, 40), with its
            // size unchanged.
            const auto onScreen = c.getScreenBounds();
            if (coordinates == 1) // relative to the window
                if (auto* top = c.getTopLevelComponent())
                    return onScreen - top->getScreenPosition();
            return onScreen;
        }
    } // namespace

    Objects::Objects (juce::String name)
        : applicationName (std::move (name))
    {
    }

    // The bus name goes into each reference that is handed out, so it has to be set before calls
    // are answered or events with references are made.
    void Objects::connected (const std::string& name)
    {
        uniqueName = name;
    }

    // Keeps the reference that the root object later gives as its Parent property; the other
    // objects find their parent in the node list.
    void Objects::embedded (Reference desktopReference)
    {
        desktop = std::move (desktopReference);
    }

    // Gives a handler a number that stays the same for as long as it remains in ids. emplace
    // inserts only when the handler is new, and nextId moves on only then, so a number that was
    // dropped isn't handed to another object. The key is the handler's address, which is why
    // changes must remove the entries of handlers that are gone.
    int Objects::idOf (juce::AccessibilityHandler* handler)
    {
        const auto [at, added] = ids.emplace (handler, nextId);
        if (added)
            ++nextId;
        return at->second;
    }

    // Takes a fresh picture of the object tree as a flat list. Position 0 is the application root,
    // the one node without a handler; the visible windows follow, then what lies below them. Nodes
    // refer to their parent and children by position in this list, not by id, so those numbers
    // mean nothing in another walk's list.
    std::vector<Objects::Node> Objects::walk()
    {
        std::vector<Node> nodes (1);

        auto& desktopWindows = juce::Desktop::getInstance();
        for (int i = 0; i < desktopWindows.getNumComponents(); ++i)
        {
            auto* window = desktopWindows.getComponent (i);
            auto* handler = window != nullptr && window->isVisible() ? window->getAccessibilityHandler() : nullptr;
            if (handler == nullptr || handler->isIgnored())
                continue;

            // The position is noted before the push, when the list's size is just the place the
            // new node will take. The index is one less than the count of children so far, so the
            // first window gets 0.
            nodes[0].children.push_back ((int) nodes.size());
            nodes.push_back ({ handler, idOf (handler), 0, (int) nodes[0].children.size() - 1, {} });
        }

        // The list grows while it is walked, level by level, until no node adds children. A push
        // may move the vector's storage, so nodes[n] is looked up again each time; a reference to
        // it kept across the push would dangle.
        for (size_t n = 1; n < nodes.size(); ++n)
            for (auto* child : childrenOf (*nodes[n].handler))
            {
                const int position = (int) nodes.size();
                nodes[n].children.push_back (position);
                nodes.push_back ({ child, idOf (child), (int) n, (int) nodes[n].children.size() - 1, {} });
            }

        return nodes;
    }

    // Turns an object path back into a node of this walk, or null when nothing there has that
    // number. The pointer leads into the caller's list and lasts only as long as that list does.
    const Objects::Node* Objects::find (const std::vector<Node>& nodes, const char* path) const
    {
        if (std::strcmp (path, rootPath) == 0)
            return &nodes[0];

        // The character after the prefix is read only once the prefix matched, so it lies within
        // the string or is its terminator. Asking for a slash keeps out paths that merely begin
        // with the same letters.
        const auto length = std::strlen (prefix);
        if (std::strncmp (path, prefix, length) != 0 || path[length] != '/')
            return nullptr;
        // The last part of the path is the id that pathOf wrote. The check for a handler keeps the
        // root from being reached by a number; it answers to its own path alone.
        const int id = juce::String (path + length + 1).getIntValue();
        for (const auto& node : nodes)
            if (node.id == id && node.handler != nullptr)
                return &node;
        return nullptr;
    }

    // The counterpart of find: what is built here must be readable there. A node with id 12
    // becomes the prefix followed by "/12".
    std::string Objects::pathOf (const Node& node) const
    {
        return node.handler == nullptr ? std::string (rootPath) : std::string (prefix) + "/" + std::to_string (node.id);
    }

    Reference Objects::referenceOf (const Node& node) const
    {
        return { uniqueName, pathOf (node) };
    }

    // The name used for the Name property and, by changes, to notice a renamed object. Both go
    // through here, so an event and a later query give the same text.
    juce::String Objects::nameOf (const Node& node) const
    {
        if (node.handler == nullptr)
            return applicationName;
        auto title = node.handler->getTitle();
        // A window without a title of its own is read by the name in its title bar.
        if (title.isEmpty() && isWindow (node.handler->getRole()))
            title = node.handler->getComponent().getName();
        return title;
    }

    std::uint64_t Objects::statesOf (const Node& node) const
    {
        // Collects the states as one 64-bit word. The one that is shifted has to be 64 bits wide,
        // since shifting a plain int by 41 for checkable would be undefined.
        std::uint64_t s = 0;
        const auto set = [&s] (AtSpiState state, bool on = true) {
            if (on)
                s |= std::uint64_t { 1 } << state;
        };

        // The root has no component to ask, so it reports no states and causes no state events.
        if (node.handler == nullptr)
            return s;

        const auto& c = node.handler->getComponent();
        const auto state = node.handler->getCurrentState();
        set (enabled, c.isEnabled());
        set (sensitive, c.isEnabled());
        set (visible, c.isVisible());
        set (showing, c.isShowing());
        set (focusable, state.isFocusable());
        set (focused, state.isFocused());
        set (checkable, state.isCheckable());
        set (checked, state.isChecked());
        set (selectable, state.isSelectable());
        set (selected, state.isSelected());
        set (multiSelectable, state.isMultiSelectable());
        set (expandable, state.isExpandable());
        set (expanded, state.isExpanded());
        set (collapsed, state.isCollapsed());

        if (isWindow (node.handler->getRole()))
        {
            // A window counts as active when its native peer has the focus, which is separate from
            // the focused state of the controls inside it. A component without a peer isn't on the
            // desktop and so isn't active.
            auto* peer = c.getPeer();
            set (active, peer != nullptr && peer->isFocused());
            if (auto* window = dynamic_cast<const juce::ResizableWindow*> (&c))
                set (resizable, window->isResizable());
        }

        // The text interface comes first and the value interface is looked at only without one. A
        // text gets exactly one of readOnly and editable, and one of multiLine and singleLine;
        // anything that isn't a juce::TextEditor counts as a single line.
        if (auto* t = node.handler->getTextInterface())
        {
            set (t->isReadOnly() ? readOnly : editable);
            set (selectableText);
            auto* editor = dynamic_cast<const juce::TextEditor*> (&c);
            set (editor != nullptr && editor->isMultiLine() ? multiLine : singleLine);
        }
        else if (auto* v = node.handler->getValueInterface())
        {
            set (readOnly, v->isReadOnly());
            if (! v->getRange().isValid())
                set (singleLine);
        }

        return s;
    }

    // The list must promise only what is then answered. It therefore asks the same helpers as the
    // answer methods do: Value goes with rangedValueOf, Text with textOf and Action with a
    // non-empty actionsOf.
    std::vector<std::string> Objects::interfacesOf (const Node& node) const
    {
        std::vector<std::string> found { "org.a11y.atspi.Accessible" };
        if (node.handler == nullptr)
        {
            found.push_back ("org.a11y.atspi.Application");
            return found;
        }
        found.push_back ("org.a11y.atspi.Component");
        if (! actionsOf (node.handler).empty())
            found.push_back ("org.a11y.atspi.Action");
        if (rangedValueOf (node.handler))
            found.push_back ("org.a11y.atspi.Value");
        if (textOf (node.handler))
            found.push_back ("org.a11y.atspi.Text");
        return found;
    }

    int Objects::answerCache (sd_bus_message* call)
    {
        if (std::strcmp (sd_bus_message_get_member (call), "GetItems") != 0)
            return 0;
        // Answers with an empty list. The array still needs its full element signature, because
        // the type of a D-Bus message is fixed even when it has no elements.
        return replyWith (call, [] (sd_bus_message* m) {
            sd_bus_message_open_container (m, 'a', "((so)(so)(so)iiassusau)");
            sd_bus_message_close_container (m);
        });
    }

    int Objects::answer (sd_bus_message* call)
    {
        // The tree is read anew for each call, so an answer reflects the windows as they are now
        // and no handler pointer is kept from one call to the next. The node references passed on
        // point into this local list and are used up before it goes.
        const auto nodes = walk();
        const auto* path = sd_bus_message_get_path (call);
        const auto* node = path != nullptr ? find (nodes, path) : nullptr;
        const auto* interface = sd_bus_message_get_interface (call);
        const auto* member = sd_bus_message_get_member (call);
        if (node == nullptr || interface == nullptr || member == nullptr)
            return 0;

        // Properties and Accessible are the interfaces that the root shares with other objects, so
        // they are dispatched first. Past the null check below, the remaining methods may use
        // node.handler without testing it.
        const std::string in (interface);
        if (in == "org.freedesktop.DBus.Properties")
            return answerProperties (call, nodes, *node, member);
        if (in == "org.a11y.atspi.Accessible")
            return answerAccessible (call, nodes, *node, member);
        if (node->handler == nullptr)
        {
            if (in == "org.a11y.atspi.Application" && std::strcmp (member, "GetLocale") == 0)
                return replyWith (call, [] (sd_bus_message* m) { sd_bus_message_append (m, "s", "C"); });
            return 0;
        }
        if (in == "org.a11y.atspi.Component")
            return answerComponent (call, nodes, *node, member);
        if (in == "org.a11y.atspi.Action")
            return answerAction (call, *node, member);
        // The test for text is a precondition of answerText, which dereferences the optional
        // without checking. Value has no branch here, as it is served through the properties
        // alone.
        if (in == "org.a11y.atspi.Text" && textOf (node->handler))
            return answerText (call, *node, member);
        return 0;
    }

    int Objects::answerAccessible (sd_bus_message* call, const std::vector<Node>& nodes, const Node& node, const char* memberName)
    {
        const std::string member (memberName);
        const auto role = node.handler == nullptr ? applicationRole : atSpiRole (node.handler->getRole());

        if (member == "GetChildAtIndex")
        {
            // The index starts at -1, so a call whose argument can't be read is answered like one
            // out of range: with AT-SPI's null object instead of an error.
            int index = -1;
            sd_bus_message_read (call, "i", &index);
            const Reference none { uniqueName, "/org/a11y/atspi/null" };
            return replyWith (call, [&] (sd_bus_message* m) {
                appendReference (m, index >= 0 && index < (int) node.children.size() ? referenceOf (nodes[(size_t) node.children[(size_t) index]]) : none);
            });
        }
        if (member == "GetChildren")
            return replyWith (call, [&] (sd_bus_message* m) {
                sd_bus_message_open_container (m, 'a', "(so)");
                for (auto child : node.children)
                    appendReference (m, referenceOf (nodes[(size_t) child]));
                sd_bus_message_close_container (m);
            });
        // The index is the node's place among its parent's children, as walk counted it. The root
        // isn't in anybody's list here and answers -1.
        if (member == "GetIndexInParent")
            return replyWith (call, [&] (sd_bus_message* m) { sd_bus_message_append (m, "i", node.handler == nullptr ? -1 : node.index); });
        if (member == "GetRelationSet")
            return replyWith (call, [] (sd_bus_message* m) {
                sd_bus_message_open_container (m, 'a', "(ua(so))");
                sd_bus_message_close_container (m);
            });
        if (member == "GetRole")
            return replyWith (call, [&] (sd_bus_message* m) { sd_bus_message_append (m, "u", role.number); });
        if (member == "GetRoleName" || member == "GetLocalizedRoleName")
            return replyWith (call, [&] (sd_bus_message* m) { sd_bus_message_append (m, "s", role.name); });
        if (member == "GetState")
        {
            // AT-SPI sends the states as an array of two 32-bit words, the low one first. The 2 is
            // the array's length for sd-bus. Focused, bit 12, is in the first word; checkable, bit
            // 41, is bit 9 of the second.
            const auto s = statesOf (node);
            return replyWith (call, [s] (sd_bus_message* m) {
                sd_bus_message_append (m, "au", 2, (std::uint32_t) (s & 0xffffffffu), (std::uint32_t) (s >> 32));
            });
        }
        if (member == "GetAttributes")
            return replyWith (call, [] (sd_bus_message* m) { sd_bus_message_append (m, "a{ss}", 1, "toolkit", "JUCE"); });
        if (member == "GetApplication")
            return replyWith (call, [&] (sd_bus_message* m) { appendReference (m, referenceOf (nodes[0])); });
        if (member == "GetInterfaces")
            return replyWith (call, [&] (sd_bus_message* m) {
                sd_bus_message_open_container (m, 'a', "s");
                for (const auto& i : interfacesOf (node))
                    sd_bus_message_append (m, "s", i.c_str());
                sd_bus_message_close_container (m);
            });
        return 0;
    }

    int Objects::answerComponent (sd_bus_message* call, const std::vector<Node>& nodes, const Node& node, const char* memberName)
    {
        const std::string member (memberName);
        auto& c = node.handler->getComponent();

        if (member == "GetExtents" || member == "GetPosition")
        {
            // Coordinates of 0 are the screen's, and that is also what holds if the argument can't
            // be read.
            std::uint32_t coordinates = 0;
            sd_bus_message_read (call, "u", &coordinates);
            const auto b = extentsOf (c, coordinates);
            if (member == "GetPosition")
                return replyWith (call, [b] (sd_bus_message* m) { sd_bus_message_append (m, "ii", b.getX(), b.getY()); });
            return replyWith (call, [b] (sd_bus_message* m) { sd_bus_message_append (m, "(iiii)", b.getX(), b.getY(), b.getWidth(), b.getHeight()); });
        }
        if (member == "GetSize")
            return replyWith (call, [&c] (sd_bus_message* m) { sd_bus_message_append (m, "ii", c.getWidth(), c.getHeight()); });
        if (member == "Contains" || member == "GetAccessibleAtPoint")
        {
            int x = 0, y = 0;
            std::uint32_t coordinates = 0;
            sd_bus_message_read (call, "iiu", &x, &y, &coordinates);
            if (member == "Contains")
                return replyWith (call, [&] (sd_bus_message* m) { sd_bus_message_append (m, "b", extentsOf (c, coordinates).contains (x, y) ? 1 : 0); });

            // The deepest object below this one under the point.
            const Node* at = nullptr;
            // Goes down one level per round, from the node to the child that holds the point,
            // until no child does. The inner loop has no break, so where children overlap the last
            // in keyboard order wins. If no child of the starting node holds the point, the null
            // object is sent.
            for (const Node* candidate = &node;;)
            {
                const Node* inside = nullptr;
                for (auto child : candidate->children)
                    if (extentsOf (nodes[(size_t) child].handler->getComponent(), coordinates).contains (x, y))
                        inside = &nodes[(size_t) child];
                if (inside == nullptr)
                    break;
                at = candidate = inside;
            }
            const Reference none { uniqueName, "/org/a11y/atspi/null" };
            return replyWith (call, [&] (sd_bus_message* m) { appendReference (m, at != nullptr ? referenceOf (*at) : none); });
        }
        if (member == "GetLayer")
            return replyWith (call, [&] (sd_bus_message* m) { sd_bus_message_append (m, "u", isWindow (node.handler->getRole()) ? 7u : 3u); });
        if (member == "GetMDIZOrder")
            return replyWith (call, [] (sd_bus_message* m) { sd_bus_message_append (m, "n", (std::int16_t) 0); });
        if (member == "GetAlpha")
            return replyWith (call, [&c] (sd_bus_message* m) { sd_bus_message_append (m, "d", (double) c.getAlpha()); });
        if (member == "GrabFocus")
        {
            // The reply says whether the object can take the focus and was asked to; it isn't a
            // check that the focus arrived. The arrival shows as a focused state in the next
            // comparison by changes.
            const bool focusable = node.handler->getCurrentState().isFocusable();
            if (focusable)
                node.handler->grabFocus();
            return replyWith (call, [focusable] (sd_bus_message* m) { sd_bus_message_append (m, "b", focusable ? 1 : 0); });
        }
        return 0;
    }

    int Objects::answerAction (sd_bus_message* call, const Node& node, const char* memberName)
    {
        const std::string member (memberName);
        // Read anew for each call, so an index a client kept may mean another action if the
        // object's actions have changed since.
        const auto actions = actionsOf (node.handler);

        if (member == "GetActions")
            return replyWith (call, [&] (sd_bus_message* m) {
                sd_bus_message_open_container (m, 'a', "(sss)");
                for (const auto& a : actions)
                    sd_bus_message_append (m, "(sss)", a.name, a.name, "");
                sd_bus_message_close_container (m);
            });

        // GetActions has no argument and has returned by now; the calls below that use an index
        // share this one read. The index stays -1 on a failed read, which makes known false.
        int index = -1;
        sd_bus_message_read (call, "i", &index);
        const bool known = index >= 0 && index < (int) actions.size();

        if (member == "DoAction")
        {
            // As the click does: the button posts its own click.
            const bool done = known && node.handler->getActions().invoke (actions[(size_t) index].type);
            return replyWith (call, [done] (sd_bus_message* m) { sd_bus_message_append (m, "b", done ? 1 : 0); });
        }
        // An index out of range gets an empty name, and known is tested before the vector is
        // touched.
        if (member == "GetName" || member == "GetLocalizedName")
            return replyWith (call, [&] (sd_bus_message* m) { sd_bus_message_append (m, "s", known ? actions[(size_t) index].name : ""); });
        if (member == "GetDescription" || member == "GetKeyBinding")
            return replyWith (call, [] (sd_bus_message* m) { sd_bus_message_append (m, "s", ""); });
        return 0;
    }

    int Objects::answerText (sd_bus_message* call, const Node& node, const char* memberName)
    {
        const std::string member (memberName);
        const auto text = *textOf (node.handler);
        const int length = text.length();
        // Cuts by character offsets and tolerates odd ranges. An end below 0 or past the text
        // means the end of the text, and start is then held between 0 and end. With five
        // characters, (2, -1) gives the last three, and (4, 3) gives an empty string because start
        // becomes 3.
        const auto part = [&text, length] (int start, int end) {
            if (end < 0 || end > length)
                end = length;
            start = juce::jlimit (0, end, start);
            return utf8 (text.substring (start, end));
        };
        const auto replyPiece = [&] (juce::Range<int> r) {
            // The string that part returns lives until the append call is over, and sd-bus copies
            // it into the message, so c_str can be passed on directly.
            return replyWith (call, [&] (sd_bus_message* m) { sd_bus_message_append (m, "sii", part (r.getStart(), r.getEnd()).c_str(), r.getStart(), r.getEnd()); });
        };

        if (member == "GetText")
        {
            int start = 0, end = -1;
            sd_bus_message_read (call, "ii", &start, &end);
            return replyWith (call, [&] (sd_bus_message* m) { sd_bus_message_append (m, "s", part (start, end).c_str()); });
        }
        if (member == "GetCharacterAtOffset")
        {
            int offset = 0;
            sd_bus_message_read (call, "i", &offset);
            // The range is checked first, so an offset at or past the end answers 0, not a
            // character. The number sent is the code point, not a UTF-8 byte.
            const int character = offset >= 0 && offset < length ? (int) text[offset] : 0;
            return replyWith (call, [character] (sd_bus_message* m) { sd_bus_message_append (m, "i", character); });
        }
        if (member == "GetTextAtOffset" || member == "GetTextBeforeOffset" || member == "GetTextAfterOffset" || member == "GetStringAtOffset")
        {
            int offset = 0;
            std::uint32_t kind = 0;
            sd_bus_message_read (call, "iu", &offset, &kind);
            const auto piece = member == "GetStringAtOffset" ? pieceOfGranularity (kind) : pieceOfBoundary (kind);
            // Before and after are found from the piece at the offset, by asking for the piece
            // next to its edge. In "ab cd" as words, offset 4 lies in [3, 5) and the one before
            // comes from offset 2, [0, 3). Offset 1 lies in [0, 3) and the one after comes from
            // offset 3, [3, 5). At the text's edges the range is empty.
            auto r = pieceAt (text, offset, piece);
            if (member == "GetTextBeforeOffset")
                r = r.getStart() > 0 ? pieceAt (text, r.getStart() - 1, piece) : juce::Range<int> (0, 0);
            else if (member == "GetTextAfterOffset")
                r = r.getEnd() < length ? pieceAt (text, r.getEnd(), piece) : juce::Range<int> (length, length);
            return replyPiece (r);
        }
        if (member == "GetNSelections")
            return replyWith (call, [] (sd_bus_message* m) { sd_bus_message_append (m, "i", 0); });
        if (member == "GetSelection")
            return replyWith (call, [] (sd_bus_message* m) { sd_bus_message_append (m, "ii", 0, 0); });
        // The first 0 is the number of attributes in the dictionary, not an offset. The two
        // numbers after it are the run's start and end, so the whole text is told as one run
        // without attributes.
        if (member == "GetAttributes" || member == "GetAttributeRun")
            return replyWith (call, [length] (sd_bus_message* m) { sd_bus_message_append (m, "a{ss}ii", 0, 0, length); });
        if (member == "GetDefaultAttributes" || member == "GetDefaultAttributeSet")
            return replyWith (call, [] (sd_bus_message* m) { sd_bus_message_append (m, "a{ss}", 0); });
        if (member == "GetCharacterExtents" || member == "GetRangeExtents")
        {
            const auto b = extentsOf (node.handler->getComponent(), 0);
            return replyWith (call, [b] (sd_bus_message* m) { sd_bus_message_append (m, "iiii", b.getX(), b.getY(), b.getWidth(), b.getHeight()); });
        }
        if (member == "GetOffsetAtPoint")
            return replyWith (call, [] (sd_bus_message* m) { sd_bus_message_append (m, "i", -1); });
        if (member == "SetCaretOffset")
            return replyWith (call, [] (sd_bus_message* m) { sd_bus_message_append (m, "b", 0); });
        return 0;
    }

    int Objects::answerProperties (sd_bus_message* call, const std::vector<Node>& nodes, const Node& node, const char* memberName)
    {
        const std::string member (memberName);
        const char* interface = nullptr;

        if (member == "Get")
        {
            const char* name = nullptr;
            // Once the read succeeds, interface and name point to strings inside the message. That
            // matters because appendProperty turns both into std::string, which must not be given
            // a null pointer.
            if (sd_bus_message_read (call, "ss", &interface, &name) < 0)
                return 0;
            sd_bus_message* reply = nullptr;
            if (sd_bus_message_new_method_return (call, &reply) < 0)
                return 0;
            // The reply is built before it is known whether the property exists. If it doesn't,
            // the unfinished reply is dropped unsent and an error goes out instead, so the caller
            // gets one answer, not two.
            const bool known = appendProperty (reply, nodes, node, interface, name);
            const int r = known ? sd_bus_send (nullptr, reply, nullptr) : 0;
            sd_bus_message_unref (reply);
            if (known)
                return r < 0 ? r : 1;
            return sd_bus_reply_method_errorf (call, "org.freedesktop.DBus.Error.UnknownProperty", "No property %s", name);
        }
        if (member == "GetAll")
        {
            if (sd_bus_message_read (call, "s", &interface) < 0)
                return 0;
            // The properties listed by GetAll. Each name must also have its branch in
            // appendProperty; a property added only there can be read with Get but won't show up
            // here.
            static const std::map<std::string, std::vector<std::string>> names {
                { "org.a11y.atspi.Accessible", { "Name", "Description", "Parent", "ChildCount", "Locale", "AccessibleId", "HelpText" } },
                { "org.a11y.atspi.Application", { "ToolkitName", "Version", "AtspiVersion", "Id" } },
                { "org.a11y.atspi.Action", { "NActions" } },
                { "org.a11y.atspi.Value", { "MinimumValue", "MaximumValue", "MinimumIncrement", "CurrentValue", "Text" } },
                { "org.a11y.atspi.Text", { "CharacterCount", "CaretOffset" } }
            };
            const auto found = names.find (interface);
            return replyWith (call, [&] (sd_bus_message* m) {
                sd_bus_message_open_container (m, 'a', "{sv}");
                // An interface that isn't in the table gives an empty dictionary, not an error.
                if (found != names.end())
                    for (const auto& name : found->second)
                    {
                        sd_bus_message_open_container (m, 'e', "sv");
                        sd_bus_message_append (m, "s", name.c_str());
                        // The key has been written by now, and a dictionary entry needs a value
                        // before it can be closed. An empty string fills the place when the object
                        // doesn't have the property, such as Value's properties on an object
                        // without a range.
                        if (! appendProperty (m, nodes, node, interface, name))
                            sd_bus_message_append (m, "v", "s", "");
                        sd_bus_message_close_container (m);
                    }
                sd_bus_message_close_container (m);
            });
        }
        if (member == "Set")
        {
            const char* name = nullptr;
            if (sd_bus_message_read (call, "ss", &interface, &name) < 0)
                return 0;
            // The registry numbers the applications it embeds.
            if (node.handler == nullptr && std::strcmp (name, "Id") == 0)
                sd_bus_message_read (call, "v", "i", &applicationId);
            return replyWith (call, [] (sd_bus_message*) {});
        }
        return 0;
    }

    // Appends one property as a variant and returns true, or appends nothing and returns false.
    // Both callers depend on the second half: Get then throws the reply away, and GetAll puts its
    // own value in the place. A new branch must not write anything before it is sure of its
    // answer.
    bool Objects::appendProperty (sd_bus_message* m, const std::vector<Node>& nodes, const Node& node, const std::string& interface, const std::string& name)
    {
        const auto text = [m] (const juce::String& s) { sd_bus_message_append (m, "v", "s", s.toRawUTF8()); };
        const auto number = [m] (double d) { sd_bus_message_append (m, "v", "d", d); };
        const auto* handler = node.handler;

        if (interface == "org.a11y.atspi.Accessible")
        {
            if (name == "Name")
                text (nameOf (node));
            else if (name == "Description")
                text (handler == nullptr ? juce::String() : handler->getDescription().isNotEmpty() ? handler->getDescription()
                                                                                                   : handler->getHelp());
            else if (name == "HelpText")
                text (handler == nullptr ? juce::String() : handler->getHelp());
            else if (name == "Locale")
                text ("C");
            else if (name == "AccessibleId")
                text (handler == nullptr ? juce::String() : handler->getComponent().getComponentID());
            else if (name == "ChildCount")
                sd_bus_message_append (m, "v", "i", (int) node.children.size());
            else if (name == "Parent")
            {
                // The root's parent lies in another process, the desktop reference given to
                // embedded. A window's parent is position 0, the root itself. The variant is
                // opened by hand because appendReference writes the pair inside it.
                const auto parent = node.handler == nullptr ? desktop : referenceOf (nodes[(size_t) node.parent]);
                sd_bus_message_open_container (m, 'v', "(so)");
                appendReference (m, parent);
                sd_bus_message_close_container (m);
            }
            else
                return false;
            return true;
        }

        // Application properties belong to the root alone; for any other object this falls through
        // to false.
        if (interface == "org.a11y.atspi.Application" && handler == nullptr)
        {
            if (name == "ToolkitName")
                text ("JUCE");
            else if (name == "Version")
                text (juce::SystemStats::getJUCEVersion().fromLastOccurrenceOf (" ", false, false));
            else if (name == "AtspiVersion")
                text ("2.1");
            else if (name == "Id")
                sd_bus_message_append (m, "v", "i", applicationId);
            else
                return false;
            return true;
        }

        if (interface == "org.a11y.atspi.Action" && name == "NActions")
        {
            sd_bus_message_append (m, "v", "i", (int) actionsOf (handler).size());
            return true;
        }

        if (interface == "org.a11y.atspi.Value")
        {
            // For a progress bar these numbers are the percentages made by rangedValueOf, while
            // Text below is the string of the handler's own value interface. The handler can't be
            // null after this check, as a null one gives no range.
            const auto r = rangedValueOf (handler);
            if (! r)
                return false;
            if (name == "CurrentValue")
                number (r->value);
            else if (name == "MinimumValue")
                number (r->minimum);
            else if (name == "MaximumValue")
                number (r->maximum);
            else if (name == "MinimumIncrement")
                number (r->increment);
            else if (name == "Text")
                text (handler->getValueInterface()->getCurrentValueAsString());
            else
                return false;
            return true;
        }

        if (interface == "org.a11y.atspi.Text")
        {
            // The count is in characters, in line with the offsets that answerText takes. A null
            // handler gives no text, so the root leaves here.
            const auto t = textOf (handler);
            if (! t)
                return false;
            if (name == "CharacterCount")
                sd_bus_message_append (m, "v", "i", t->length());
            else if (name == "CaretOffset")
                sd_bus_message_append (m, "v", "i", caretOf (handler));
            else
                return false;
            return true;
        }

        return false;
    }

    std::vector<Event> Objects::changes()
    {
        // Compares a fresh walk with what the last call recorded in seen, and returns the
        // differences as events. The first call only records, because looked is still false, so
        // existing objects aren't announced as new.
        const auto nodes = walk();
        std::vector<Event> events;
        std::map<int, Seen> now;

        // Adds an event from the node and returns a pointer to it so that the caller can fill in
        // the data. The pointer leads into the vector and holds only until the next event is
        // added, so fill it in at once.
        const auto event = [&] (const Node& node, const char* interface, const char* member, std::string detail, int d1 = 0, int d2 = 0) {
            Event e;
            e.path = pathOf (node);
            e.interface = interface;
            e.member = member;
            e.detail = std::move (detail);
            e.detail1 = d1;
            e.detail2 = d2;
            events.push_back (e);
            return &events.back();
        };

        // Only these states are told as events when they change. The others are still part of
        // GetState's answer, but a client learns of a change in them only by asking.
        static constexpr std::pair<AtSpiState, const char*> namedStates[] {
            { active, "active" }, { enabled, "enabled" }, { sensitive, "sensitive" }, { showing, "showing" }, { visible, "visible" }, { focused, "focused" }, { checked, "checked" }, { selected, "selected" }, { expanded, "expanded" }
        };

        for (const auto& node : nodes)
        {
            // Gathers what is compared next time, through the same methods that answer queries. An
            // event therefore can't disagree with the properties read at the same moment.
            Seen s;
            s.name = nameOf (node);
            s.states = statesOf (node);
            if (auto t = textOf (node.handler))
                s.text = *t;
            // The value's step within its range, from 0 at the minimum to 10 at the maximum. A
            // progress bar at 25 percent gives 2.5, floored to 2; it stays 2 until it reaches 30
            // percent, and only then is there an event.
            if (auto r = rangedValueOf (node.handler))
                s.tenth = (int) std::floor ((r->value - r->minimum) * 10.0 / (r->maximum - r->minimum));
            // Children are remembered by id because positions change from walk to walk, while an
            // id stays with its handler.
            for (auto child : node.children)
                s.children.push_back (nodes[(size_t) child].id);

            // An object not seen before has nothing to be compared with and sends no events of its
            // own. Its parent reports it as an added child.
            const auto before = seen.find (node.id);
            if (looked && before != seen.end())
            {
                const auto& b = before->second;
                if (s.name != b.name)
                {
                    auto* e = event (node, "org.a11y.atspi.Event.Object", "PropertyChange", "accessible-name");
                    e->data = Event::Data::text;
                    e->text = utf8 (s.name);
                }

                if (s.text != b.text)
                {
                    // What a screen reader speaks of a line rewritten in place.
                    if (b.text.isNotEmpty())
                    {
                        // A changed text is told as the whole old text deleted and the whole new
                        // one inserted, both from offset 0. From "ab" to "abc" that is a delete of
                        // length 2 and an insert of length 3. An empty side is skipped, so filling
                        // an empty text gives an insert alone.
                        auto* e = event (node, "org.a11y.atspi.Event.Object", "TextChanged", "delete", 0, b.text.length());
                        e->data = Event::Data::text;
                        e->text = utf8 (b.text);
                    }
                    if (s.text.isNotEmpty())
                    {
                        auto* e = event (node, "org.a11y.atspi.Event.Object", "TextChanged", "insert", 0, s.text.length());
                        e->data = Event::Data::text;
                        e->text = utf8 (s.text);
                    }
                }

                // A value is told at each tenth of its range it reaches, no
                // more often than a screen reader can say it.
                if (s.tenth != b.tenth)
                {
                    auto* e = event (node, "org.a11y.atspi.Event.Object", "PropertyChange", "accessible-value");
                    e->data = Event::Data::number;
                    e->number = rangedValueOf (node.handler)->value;
                }

                for (const auto& [state, stateName] : namedStates)
                {
                    const bool on = (s.states >> state) & 1, was = (b.states >> state) & 1;
                    if (on == was)
                        continue;
                    // The first number tells whether the state came or went. The Focus event
                    // follows only when focus is gained, while a window gets Activate or
                    // Deactivate in both directions.
                    event (node, "org.a11y.atspi.Event.Object", "StateChanged", stateName, on ? 1 : 0);
                    if (state == focused && on)
                        event (node, "org.a11y.atspi.Event.Focus", "Focus", "");
                    if (state == active)
                        event (node, "org.a11y.atspi.Event.Window", on ? "Activate" : "Deactivate", "");
                }

                // Removals are told first, with the index in the old list; additions follow, with
                // the index in the new one. From ids 4, 5, 6 to 4, 6, 7 that is a remove at 1 and
                // an add at 2. Children that only change places give no event.
                for (int i = 0; i < (int) b.children.size(); ++i)
                    if (std::find (s.children.begin(), s.children.end(), b.children[(size_t) i]) == s.children.end())
                    {
                        // The object is no longer in the walk, so its path is put together from
                        // the remembered id, in the form that pathOf uses.
                        const Reference gone { uniqueName, std::string (prefix) + "/" + std::to_string (b.children[(size_t) i]) };
                        auto* e = event (node, "org.a11y.atspi.Event.Object", "ChildrenChanged", "remove", i);
                        e->data = Event::Data::reference;
                        e->reference = gone;
                        // Children of the root are windows, and a window event has to come from
                        // the window itself. The path set by the event helper, the root's, is
                        // therefore replaced.
                        if (node.handler == nullptr)
                            event (node, "org.a11y.atspi.Event.Window", "Destroy", "")->path = gone.path;
                    }
                for (int i = 0; i < (int) s.children.size(); ++i)
                    if (std::find (b.children.begin(), b.children.end(), s.children[(size_t) i]) == b.children.end())
                    {
                        const auto added = referenceOf (nodes[(size_t) node.children[(size_t) i]]);
                        auto* e = event (node, "org.a11y.atspi.Event.Object", "ChildrenChanged", "add", i);
                        e->data = Event::Data::reference;
                        e->reference = added;
                        if (node.handler == nullptr)
                            event (node, "org.a11y.atspi.Event.Window", "Create", "")->path = added.path;
                    }
            }
            // Moved only now, after the comparisons that read s. Whatever isn't in this map at the
            // end counts as gone.
            now[node.id] = std::move (s);
        }

        // Paths of handlers gone are not given out again.
        for (auto it = ids.begin(); it != ids.end();)
            it = now.count (it->second) == 0 ? ids.erase (it) : std::next (it);

        // Replaced only after the loop, because the comparisons hold references into the old map.
        // An object that was hidden during one call has lost its id by now and comes back as a new
        // object with a new path.
        seen = std::move (now);
        looked = true;
        return events;
    }

    std::vector<Event> Objects::present()
    {
        // Tells which window is active and which object has the focus right now, as if both had
        // just happened. It neither reads nor writes seen, so the next call of changes still
        // reports the same differences.
        std::vector<Event> events;
        const auto nodes = walk();
        for (const auto& node : nodes)
        {
            const auto s = statesOf (node);
            // Returns nothing, unlike the helper in changes, as these events carry no data beyond
            // the detail and its number.
            const auto event = [&] (const char* interface, const char* member, const char* detail, int d1) {
                Event e;
                e.path = pathOf (node);
                e.interface = interface;
                e.member = member;
                e.detail = detail;
                e.detail1 = d1;
                events.push_back (e);
            };
            if ((s >> active) & 1)
            {
                event ("org.a11y.atspi.Event.Object", "StateChanged", "active", 1);
                event ("org.a11y.atspi.Event.Window", "Activate", "", 0);
            }
            if ((s >> focused) & 1)
            {
                event ("org.a11y.atspi.Event.Object", "StateChanged", "focused", 1);
                event ("org.a11y.atspi.Event.Focus", "Focus", "", 0);
            }
        }
        return events;
    }

    // Builds the event only; the caller has to send it. It comes from the root object, so it needs
    // no walk and works without any window being open.
    Event Objects::announcement (const juce::String& text) const
    {
        Event e;
        e.path = rootPath;
        e.interface = "org.a11y.atspi.Event.Object";
        e.member = "Announcement";
        e.detail1 = 1; // polite: after what is being said
        e.data = Event::Data::text;
        e.text = utf8 (text);
        return e;
    }
} // namespace app::atspi
