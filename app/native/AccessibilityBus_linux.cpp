// The program on Linux's accessibility bus (AT-SPI), spoken to directly
// through sd-bus: the bus's address from the session bus, our objects
// embedded in the registry's desktop, calls answered and events sent on the
// message thread, whose loop watches the connections' sockets.

#include "app/AccessibilityBus.h"

#include "app/native/AtSpiObjects_linux.h"

#include <cstdlib>
#include <poll.h>
#include <systemd/sd-bus.h>

namespace app
{
    namespace
    {
        /** A connection to a bus, its socket watched by the framework's
            message loop for what sd-bus waits for (reading, and writing
            while it has a message not yet sent). */
        class Connection
        {
        public:
            explicit Connection (sd_bus* opened)
                : bus (opened) { watch(); }

            ~Connection()
            {
                close();
                sd_bus_unref (bus);
            }

            /** Stops watching and closes the connection; safe in its own
                callback, which destroying the connection there would not be. */
            void close()
            {
                if (fd >= 0)
                    juce::LinuxEventLoop::unregisterFdCallback (fd);
                fd = -1;
                closed = true;
                sd_bus_close (bus);
            }

            sd_bus* get() const { return bus; }

            /** Runs whatever has arrived; false once the connection is gone. */
            bool process()
            {
                int r = 0;
                while ((r = sd_bus_process (bus, nullptr)) > 0)
                {
                }
                if (r < 0)
                    return false;
                watch();
                return true;
            }

            /** Watches the socket anew after a message was sent: sd-bus keeps
                what the socket did not take at once, to write when it can. */
            void watch()
            {
                if (closed)
                    return;
                const int newFd = sd_bus_get_fd (bus);
                const int wanted = sd_bus_get_events (bus);
                const short events = (short) (wanted > 0 ? wanted : POLLIN);
                if (newFd == fd && events == watchedEvents)
                    return;
                if (fd >= 0)
                    juce::LinuxEventLoop::unregisterFdCallback (fd);
                fd = newFd;
                watchedEvents = events;
                if (fd >= 0)
                    juce::LinuxEventLoop::registerFdCallback (
                        fd, [this] (int) { ready(); }, events);
            }

            /** Called on the message thread when the socket is ready. */
            std::function<void()> ready;

        private:
            sd_bus* const bus;
            int fd = -1;
            short watchedEvents = 0;
            bool closed = false;

            JUCE_DECLARE_NON_COPYABLE (Connection)
        };

        /** The application on the AT-SPI bus.

            Every call arrives, and every event leaves, on the message thread;
            there is no other thread. The connections and the objects are the
            message thread's. */
        class AtSpiBus final : public AccessibilityBus, private juce::FocusChangeListener
        {
        public:
            explicit AtSpiBus (const juce::String& applicationName)
                : objects (applicationName)
            {
                juce::Desktop::getInstance().addFocusChangeListener (this);

                // A desktop may name the bus itself; otherwise the session bus
                // knows it, starting at-spi2-core's bus where it is installed.
                if (const char* address = std::getenv ("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != 0)
                {
                    connectTo (address);
                    return;
                }

                sd_bus* opened = nullptr;
                if (sd_bus_open_user (&opened) < 0)
                    return;
                session = std::make_unique<Connection> (opened);
                session->ready = [this] { sessionReady(); };
                if (sd_bus_call_method_async (session->get(), nullptr, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                              &AtSpiBus::addressArrived, this, "")
                    < 0)
                    session.reset();
                else
                    session->watch();
            }

            ~AtSpiBus() override
            {
                juce::Desktop::getInstance().removeFocusChangeListener (this);
            }

            void shownChanged() override
            {
                // Before the registry has the application nobody can ask, and
                // where there is no bus nothing is read at all: the first look
                // is taken once embedded.
                if (! embedded)
                    return;
                for (const auto& e : objects.changes())
                    send (e);
                bus->watch();
            }

            void announce (const juce::String& text) override
            {
                if (! embedded)
                    return;
                send (objects.announcement (text));
                bus->watch();
            }

        private:
            void globalFocusChanged (juce::Component*) override { shownChanged(); }

            void sessionReady()
            {
                if (! session->process() || sessionDone)
                    session->close();
            }

            static int addressArrived (sd_bus_message* reply, void* self, sd_bus_error*)
            {
                auto& me = *static_cast<AtSpiBus*> (self);
                // Without at-spi2-core the session bus answers that nobody
                // serves the name: no screen reader can be here, and nothing is said.
                const char* address = nullptr;
                if (! sd_bus_message_is_method_error (reply, nullptr) && sd_bus_message_read (reply, "s", &address) >= 0 && address != nullptr
                    && *address != 0)
                    me.connectTo (address);
                me.sessionDone = true;
                return 1;
            }

            void connectTo (const char* address)
            {
                sd_bus* opened = nullptr;
                if (sd_bus_new (&opened) < 0)
                    return;
                if (sd_bus_set_address (opened, address) < 0 || sd_bus_set_bus_client (opened, 1) < 0 || sd_bus_start (opened) < 0
                    || sd_bus_add_fallback (opened, nullptr, atspi::Objects::prefix, &AtSpiBus::objectCalled, this) < 0
                    || sd_bus_add_object (opened, nullptr, "/org/a11y/atspi/cache", &AtSpiBus::cacheCalled, this) < 0)
                {
                    sd_bus_close_unref (opened);
                    return;
                }
                bus = std::make_unique<Connection> (opened);
                bus->ready = [this] { busReady(); };
            }

            void busReady()
            {
                if (! bus->process())
                {
                    // The bus has gone (the session ends): the program goes on without it.
                    bus->close();
                    embedded = false;
                    return;
                }

                // Once the bus has named our connection, the registry takes the
                // application into its desktop, where screen readers look.
                const char* name = nullptr;
                if (! embedRequested && sd_bus_is_ready (bus->get()) > 0 && sd_bus_get_unique_name (bus->get(), &name) >= 0)
                {
                    embedRequested = true;
                    objects.connected (name);
                    sd_bus_call_method_async (bus->get(), nullptr, "org.a11y.atspi.Registry", atspi::Objects::rootPath, "org.a11y.atspi.Socket",
                                              "Embed", &AtSpiBus::embedAnswered, this, "(so)", name, atspi::Objects::rootPath);
                    bus->watch();
                }
            }

            static int embedAnswered (sd_bus_message* reply, void* self, sd_bus_error*)
            {
                auto& me = *static_cast<AtSpiBus*> (self);
                const char* desktopBus = nullptr;
                const char* desktopPath = nullptr;
                if (sd_bus_message_is_method_error (reply, nullptr) || sd_bus_message_read (reply, "(so)", &desktopBus, &desktopPath) < 0)
                    return 1;
                me.objects.embedded ({ desktopBus, desktopPath });
                me.embedded = true;
                // The window came up before the bus knew the application; the
                // first look tells nothing.
                for (const auto& e : me.objects.present())
                    me.send (e);
                me.objects.changes();
                me.bus->watch();
                return 1;
            }

            static int objectCalled (sd_bus_message* call, void* self, sd_bus_error*)
            {
                return static_cast<AtSpiBus*> (self)->objects.answer (call);
            }

            static int cacheCalled (sd_bus_message* call, void*, sd_bus_error*)
            {
                return atspi::Objects::answerCache (call);
            }

            void send (const atspi::Event& e)
            {
                sd_bus_message* m = nullptr;
                if (sd_bus_message_new_signal (bus->get(), &m, e.path.c_str(), e.interface.c_str(), e.member.c_str()) < 0)
                    return;
                sd_bus_message_append (m, "sii", e.detail.c_str(), e.detail1, e.detail2);
                switch (e.data)
                {
                    case atspi::Event::Data::text: sd_bus_message_append (m, "v", "s", e.text.c_str()); break;
                    case atspi::Event::Data::number: sd_bus_message_append (m, "v", "d", e.number); break;
                    case atspi::Event::Data::reference:
                        sd_bus_message_open_container (m, 'v', "(so)");
                        sd_bus_message_append (m, "(so)", e.reference.bus.c_str(), e.reference.path.c_str());
                        sd_bus_message_close_container (m);
                        break;
                    case atspi::Event::Data::none:
                    default: sd_bus_message_append (m, "v", "i", 0); break;
                }
                sd_bus_message_open_container (m, 'a', "{sv}");
                sd_bus_message_close_container (m);
                sd_bus_send (bus->get(), m, nullptr);
                sd_bus_message_unref (m);
            }

            atspi::Objects objects;
            std::unique_ptr<Connection> session; // until the bus's address has come
            bool sessionDone = false;
            std::unique_ptr<Connection> bus;
            bool embedRequested = false;
            bool embedded = false;

            JUCE_DECLARE_NON_COPYABLE (AtSpiBus)
        };
    } // namespace

    std::unique_ptr<AccessibilityBus> joinAccessibilityBus (const juce::String& applicationName)
    {
        return std::make_unique<AtSpiBus> (applicationName);
    }
} // namespace app
