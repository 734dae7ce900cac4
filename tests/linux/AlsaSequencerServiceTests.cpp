// The Linux port layer over a stand-in for the ALSA sequencer, behind the
// same table of alsa-lib functions the product fills with the library's own:
// what the kernel refuses, how a kernel device hands on SysEx, and the
// system's announcements, none of which this computer's kernel can show.
// In the Linux fwtests, in process.

#include "midi/Midi.h"
#include "midi/native/AlsaSequencerService.h"
#include "support/ManualClock.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    // The service under test is told this number by clientId(). The other clients the tests add
    // are numbered 20, 24, 100, 129, 130 and 132, so none of them replaces our own entry in the
    // client map.
    constexpr int ourClient = 128;

    /** The sequencer as alsa-lib shows it to one client (ours): clients and
        their ports, the cards' long names, subscriptions, the events sent,
        and a queue of events for our client that a real file descriptor
        (an eventfd) announces to poll. One lock guards it all: the test
        thread changes it while the service's reading thread takes events. */
    class StandInSequencer
    {
    public:
        struct Port
        {
            int client, port;
            std::string name;
            unsigned int caps;
            bool refusesSubscription = false;
        };

        // One event that eventOutputDirect accepted. The bytes are a copy, because the event only
        // points to the sender's buffer, which need not outlive the call.
        struct Sent
        {
            int sourcePort, destClient, destPort;
            Bytes bytes;
        };

        // Sets up what a sequencer holds before any device is plugged in: the System client with
        // its two ports, and our own client without ports. None of this is announced, since
        // announcePort is still -1.
        StandInSequencer()
        {
            // The table holds plain function pointers, which carry no object, so they find the
            // sequencer through this pointer. It must be set before the service makes its first
            // call, and only one sequencer can be in use at a time.
            current() = this;
            // Non-blocking, because eventInput reads it while holding the lock: a read that waited
            // for a count would also keep out the test thread that is to supply it.
            wake = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
            addClient (0, "System", SND_SEQ_KERNEL_CLIENT, -1);
            addPort (0, 0, "Timer", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ);
            addPort (0, 1, "Announce", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
            addClient (ourClient, "fwupdater", SND_SEQ_USER_CLIENT, -1);
        }

        ~StandInSequencer()
        {
            // From here on a call through the table would dereference null, so any service using
            // this sequencer has to be destroyed first.
            current() = nullptr;
            close (wake);
        }

        static const midi::AlsaFunctions& functions();

        // A card of -1 means the client belongs to no sound card. Adding a number that exists
        // already replaces that client's record but leaves its ports alone.
        void addClient (int client, const std::string& name, snd_seq_client_type_t type, int card)
        {
            const std::lock_guard<std::mutex> l (lock);
            clients[client] = { name, type, card };
            announce (SND_SEQ_EVENT_CLIENT_START, client, 0);
        }

        // Ports are kept apart from clients, so a port may be added before its client. A listing
        // that walks the clients finds it once the client is there too.
        void addPort (int client, int port, const std::string& name, unsigned int caps)
        {
            const std::lock_guard<std::mutex> l (lock);
            ports[{ client, port }] = { client, port, name, caps };
            announce (SND_SEQ_EVENT_PORT_START, client, port);
        }

        /** A device with one port that others read from and write to. */
        void addDevice (int client, const std::string& name, int card = -1, const std::string& longName = {})
        {
            // The lock is not held here: addClient and addPort each take it themselves, and a
            // std::mutex must not be locked twice by one thread.
            addClient (client, name, card >= 0 ? SND_SEQ_KERNEL_CLIENT : SND_SEQ_USER_CLIENT, card);
            if (card >= 0)
            {
                const std::lock_guard<std::mutex> l (lock);
                longNames[card] = longName;
            }
            // A card's port gets a name of its own, any other port that of its client: "Halden55
            // boot" on card 2 has the port "Halden55 boot MIDI 1", without a card the port
            // "Halden55 boot".
            addPort (client, 0, name + (card >= 0 ? " MIDI 1" : ""),
                     SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE);
        }

        // The port must have been added before, since at() throws for one that is unknown.
        // Subscriptions made earlier stay in place; only later attempts are refused.
        void refuseSubscriptions (int client, int port)
        {
            const std::lock_guard<std::mutex> l (lock);
            ports.at ({ client, port }).refusesSubscription = true;
        }

        /** What the device's port sends, as the given pieces (one event
            each), to each of our ports subscribed to it. */
        void send (int client, int port, const std::vector<Bytes>& pieces)
        {
            // The lock is kept over all pieces, so no announcement can come between them. With
            // none of our ports subscribed to this one, nothing is queued.
            const std::lock_guard<std::mutex> l (lock);
            for (const auto& [ours, source] : subscribedFrom)
                if (source == std::make_pair (client, port))
                    for (const auto& piece : pieces)
                        queue (SND_SEQ_EVENT_SYSEX, client, port, ours, piece);
        }

        std::vector<Sent> sent()
        {
            const std::lock_guard<std::mutex> l (lock);
            return sentEvents;
        }

        int failSendsWith = 0;          // the error every send returns, or 0; set before the sends
        int openError = 0;              // what opening the sequencer returns, or 0
        int subscriptionError = -EBUSY; // what a refused subscription returns

    private:
        struct ClientRecord
        {
            std::string name;
            snd_seq_client_type_t type;
            int card;
        };

        // What the opaque snd_seq_client_info_t pointers really point to. The service sees them
        // only through the table's accessors, so the layout is free.
        struct ClientInfo
        {
            int client = 0;
            ClientRecord record;
        };

        struct PortInfo
        {
            int client = 0, port = 0;
            std::string name;
            unsigned int caps = 0;
        };

        // An event with the bytes it carries. The event's own data pointer is filled in only when
        // the event is taken, because the bytes' address may change while the entry is moved
        // about.
        struct Queued
        {
            snd_seq_event_t event;
            Bytes data;
        };

        static StandInSequencer*& current()
        {
            static StandInSequencer* instance = nullptr;
            return instance;
        }

        static StandInSequencer& self() { return *current(); }
        // Only an address that is not null, to be handed back as the seq argument. The table's
        // functions ignore that argument and never read through it.
        static snd_seq_t* handle() { return reinterpret_cast<snd_seq_t*> (&current()); }

        // Called with the lock held.
        void announce (int type, int client, int port)
        {
            // Until a port of ours has subscribed to System's announce port nobody listens, so the
            // event is dropped rather than kept for later.
            if (announcePort >= 0)
            {
                queue (type, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE, announcePort, {});
                // The event just queued is still the last one because the caller holds the lock.
                // The address names the client or port that changed, while the event's source
                // stays System's announce port.
                incoming.back().event.data.addr.client = (unsigned char) client;
                incoming.back().event.data.addr.port = (unsigned char) port;
            }
        }

        // Called with the lock held, like announce: it changes the queue and the descriptor
        // together, which eventInput relies on.
        void queue (int type, int client, int port, int ourPort, const Bytes& data)
        {
            Queued q {};
            q.event.type = (snd_seq_event_type_t) type;
            q.event.source = { (unsigned char) client, (unsigned char) port };
            q.event.dest = { (unsigned char) ourClient, (unsigned char) ourPort };
            q.data = data;
            incoming.push_back (std::move (q));
            // Each write adds one to the eventfd's counter, and the descriptor polls as readable
            // as long as the counter is above zero, however many events are queued.
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write (wake, &one, sizeof (one));
        }

        // The table's functions.
        static int seqOpen (snd_seq_t** seq, const char*, int, int)
        {
            // On an error the caller's handle is left untouched. The field is read at each call,
            // so a test can let a later attempt succeed.
            if (self().openError != 0)
                return self().openError;
            *seq = handle();
            return 0;
        }
        // Nothing to release: the handle owns nothing, and ports and subscriptions go away through
        // deleteSimplePort.
        static int seqClose (snd_seq_t*) { return 0; }
        static int setClientName (snd_seq_t*, const char*) { return 0; }
        static int clientId (snd_seq_t*) { return ourClient; }

        // Steps to the next higher client number, whether or not the given one exists. With
        // clients 0, 24 and 128, asking from -1 gives 0, from 0 gives 24, and from 128 -ENOENT,
        // which ends the walk.
        static int queryNextClient (snd_seq_t*, snd_seq_client_info_t* info)
        {
            auto& i = *reinterpret_cast<ClientInfo*> (info);
            const std::lock_guard<std::mutex> l (self().lock);
            const auto next = self().clients.upper_bound (i.client);
            if (next == self().clients.end())
                return -ENOENT;
            i.client = next->first;
            i.record = next->second;
            return 0;
        }

        // Looks up exactly the client asked for, unlike queryNextClient, and leaves the info
        // unchanged if there is none.
        static int getAnyClientInfo (snd_seq_t*, int client, snd_seq_client_info_t* info)
        {
            auto& i = *reinterpret_cast<ClientInfo*> (info);
            const std::lock_guard<std::mutex> l (self().lock);
            const auto found = self().clients.find (client);
            if (found == self().clients.end())
                return -ENOENT;
            i.client = client;
            i.record = found->second;
            return 0;
        }

        static int queryNextPort (snd_seq_t*, snd_seq_port_info_t* info)
        {
            auto& i = *reinterpret_cast<PortInfo*> (info);
            const std::lock_guard<std::mutex> l (self().lock);
            // The map is ordered by client, then port, so the next entry may belong to another
            // client. With 24:0 followed by 129:0, asking after 24:0 finds 129:0, and the
            // comparison of clients turns that into the end of client 24's ports.
            const auto next = self().ports.upper_bound ({ i.client, i.port });
            if (next == self().ports.end() || next->first.first != i.client)
                return -ENOENT;
            i.port = next->second.port;
            i.name = next->second.name;
            i.caps = next->second.caps;
            return 0;
        }

        // Makes a port of our own client and announces it as the kernel does, so the service gets
        // to hear of its own ports and has to tell them from those of others.
        static int createSimplePort (snd_seq_t*, const char* name, unsigned int caps, unsigned int)
        {
            auto& s = self();
            const std::lock_guard<std::mutex> l (s.lock);
            // Numbers only go up and are not reused after a deletion, so an event still queued for
            // a deleted port cannot reach a newer one.
            const int port = s.nextPort++;
            s.ports[{ ourClient, port }] = { ourClient, port, name, caps };
            s.announce (SND_SEQ_EVENT_PORT_START, ourClient, port);
            return port;
        }

        static int deleteSimplePort (snd_seq_t*, int port)
        {
            auto& s = self();
            const std::lock_guard<std::mutex> l (s.lock);
            s.ports.erase ({ ourClient, port });
            // Without this, send would go on queueing the device's messages for a port that is
            // gone.
            s.subscribedFrom.erase (port);
            s.announce (SND_SEQ_EVENT_PORT_EXIT, ourClient, port);
            return 0;
        }

        // The check that both directions share, called with the lock held. It records nothing;
        // connectFrom does that itself when the result is 0.
        int subscribe (int client, int port)
        {
            const auto found = ports.find ({ client, port });
            if (found == ports.end())
                return -EINVAL;
            return found->second.refusesSubscription ? subscriptionError : 0;
        }

        static int connectFrom (snd_seq_t*, int ourPort, int client, int port)
        {
            auto& s = self();
            const std::lock_guard<std::mutex> l (s.lock);
            // The announce port is handled before the general check and kept out of
            // subscribedFrom: its events come from announce, not from send.
            if (client == SND_SEQ_CLIENT_SYSTEM && port == SND_SEQ_PORT_SYSTEM_ANNOUNCE)
            {
                s.announcePort = ourPort;
                return 0;
            }
            const int r = s.subscribe (client, port);
            // A refused subscription leaves no trace, so nothing the device sends later reaches
            // that port. Each of our ports hears one source; a second subscription replaces the
            // first.
            if (r == 0)
                s.subscribedFrom[ourPort] = { client, port };
            return r;
        }

        // Nothing is remembered on success, because eventOutputDirect records each event by the
        // destination written in it, whether or not a subscription was made.
        static int connectTo (snd_seq_t*, int, int client, int port)
        {
            auto& s = self();
            const std::lock_guard<std::mutex> l (s.lock);
            return s.subscribe (client, port);
        }

        static int eventOutputDirect (snd_seq_t*, snd_seq_event_t* event)
        {
            auto& s = self();
            const std::lock_guard<std::mutex> l (s.lock);
            // Checked before recording, so sent() holds only what was accepted and a refused send
            // leaves it as it was.
            if (s.failSendsWith != 0)
                return s.failSendsWith;
            const auto* data = static_cast<const juce::uint8*> (event->data.ext.ptr);
            // Only SysEx events have their bytes copied: for other types the ext pointer and
            // length are not what the event's data holds, so they are recorded with no bytes.
            s.sentEvents.push_back ({ event->source.port, event->dest.client, event->dest.port,
                                      event->type == SND_SEQ_EVENT_SYSEX ? Bytes (data, data + event->data.ext.len) : Bytes() });
            return (int) sizeof (snd_seq_event_t);
        }

        // Hands over one event per call, oldest first, and never waits. The reading thread is
        // meant to poll the descriptor again after -EAGAIN.
        static int eventInput (snd_seq_t*, snd_seq_event_t** event)
        {
            auto& s = self();
            const std::lock_guard<std::mutex> l (s.lock);
            if (s.incoming.empty())
            {
                // The read sets the counter back to zero so that poll sleeps again. It happens
                // under the lock that queue's callers hold, so an event cannot slip in between the
                // empty check and the read and lose its wake-up.
                std::uint64_t count = 0;
                [[maybe_unused]] const auto got = read (s.wake, &count, sizeof (count));
                return -EAGAIN;
            }
            // Valid until the next call, as alsa-lib's own.
            s.taken = std::move (s.incoming.front());
            s.incoming.pop_front();
            // Done after the move into taken, where the bytes stay put until the next call, so the
            // pointer the service receives remains good for as long.
            if (s.taken.event.type == SND_SEQ_EVENT_SYSEX)
                snd_seq_ev_set_variable (&s.taken.event, (unsigned int) s.taken.data.size(), s.taken.data.data());
            *event = &s.taken.event;
            return 1;
        }

        static int pollDescriptorsCount (snd_seq_t*, short) { return 1; }
        static int pollDescriptors (snd_seq_t*, pollfd* fds, unsigned int space, short events)
        {
            // One descriptor is all there is. With no room for it nothing is written, and the
            // count returned says so.
            if (space < 1)
                return 0;
            fds[0] = { self().wake, events, 0 };
            return 1;
        }

        // Allocated with new as our own type, so it must be released by clientInfoFree, which
        // casts back before deleting; a plain free would not run the string's destructor.
        static int clientInfoMalloc (snd_seq_client_info_t** info)
        {
            *info = reinterpret_cast<snd_seq_client_info_t*> (new ClientInfo());
            return 0;
        }
        static void clientInfoFree (snd_seq_client_info_t* info) { delete reinterpret_cast<ClientInfo*> (info); }
        static void clientInfoSetClient (snd_seq_client_info_t* info, int client) { reinterpret_cast<ClientInfo*> (info)->client = client; }
        static int clientInfoGetClient (const snd_seq_client_info_t* info) { return reinterpret_cast<const ClientInfo*> (info)->client; }
        static snd_seq_client_type_t clientInfoGetType (const snd_seq_client_info_t* info) { return reinterpret_cast<const ClientInfo*> (info)->record.type; }
        static int clientInfoGetCard (const snd_seq_client_info_t* info) { return reinterpret_cast<const ClientInfo*> (info)->record.card; }
        // Points into the info's own string, so it is good only until the info is filled again or
        // freed.
        static const char* clientInfoGetName (snd_seq_client_info_t* info) { return reinterpret_cast<ClientInfo*> (info)->record.name.c_str(); }

        static int portInfoMalloc (snd_seq_port_info_t** info)
        {
            *info = reinterpret_cast<snd_seq_port_info_t*> (new PortInfo());
            return 0;
        }
        static void portInfoFree (snd_seq_port_info_t* info) { delete reinterpret_cast<PortInfo*> (info); }
        static void portInfoSetClient (snd_seq_port_info_t* info, int client) { reinterpret_cast<PortInfo*> (info)->client = client; }
        // A caller that sets -1 here gets port 0 from queryNextPort, since the search is for a
        // number above the one set.
        static void portInfoSetPort (snd_seq_port_info_t* info, int port) { reinterpret_cast<PortInfo*> (info)->port = port; }
        static int portInfoGetPort (const snd_seq_port_info_t* info) { return reinterpret_cast<const PortInfo*> (info)->port; }
        static unsigned int portInfoGetCapability (const snd_seq_port_info_t* info) { return reinterpret_cast<const PortInfo*> (info)->caps; }
        static const char* portInfoGetName (const snd_seq_port_info_t* info) { return reinterpret_cast<const PortInfo*> (info)->name.c_str(); }

        // The name is a strdup copy that the caller releases with free, as with alsa-lib's
        // snd_card_get_longname. A card without a stored long name gives -ENODEV and leaves the
        // pointer alone.
        static int cardGetLongname (int card, char** name)
        {
            const std::lock_guard<std::mutex> l (self().lock);
            const auto found = self().longNames.find (card);
            if (found == self().longNames.end())
                return -ENODEV;
            *name = strdup (found->second.c_str());
            return 0;
        }
        static int setErrorHandler (snd_lib_error_handler_t) { return 0; }

        std::mutex lock;
        std::map<int, ClientRecord> clients;
        // Keyed by client and port in that order, which queryNextPort needs to walk one client's
        // ports in sequence.
        std::map<std::pair<int, int>, Port> ports;
        std::map<int, std::string> longNames;
        std::map<int, std::pair<int, int>> subscribedFrom; // our input port: the port it hears
        std::vector<Sent> sentEvents;
        std::deque<Queued> incoming;
        // The event last handed out. It is a member because eventInput returns a pointer to it
        // that has to outlive the call.
        Queued taken {};
        int announcePort = -1, nextPort = 0;
        int wake = -1;
    };

    const midi::AlsaFunctions& StandInSequencer::functions()
    {
        // The entries are matched to the table's fields by position alone. Several share a
        // signature, such as clientInfoGetClient and clientInfoGetCard, so two of them swapped
        // would compile and only show up as wrong answers.
        static const midi::AlsaFunctions table {
            seqOpen, seqClose, setClientName, clientId, queryNextClient, queryNextPort, getAnyClientInfo,
            createSimplePort, deleteSimplePort, connectFrom, connectTo, eventOutputDirect, eventInput,
            pollDescriptorsCount, pollDescriptors,
            clientInfoMalloc, clientInfoFree, clientInfoSetClient, clientInfoGetClient, clientInfoGetType,
            clientInfoGetCard, clientInfoGetName,
            portInfoMalloc, portInfoFree, portInfoSetClient, portInfoSetPort, portInfoGetPort, portInfoGetCapability,
            portInfoGetName, cardGetLongname, setErrorHandler
        };
        return table;
    }

    /** Keeps what reaches an input (the service's reading thread). */
    struct Heard final : public juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& m) override
        {
            {
                const std::lock_guard<std::mutex> l (lock);
                // The bytes are copied, since the message is only lent for the duration of the
                // callback.
                messages.emplace_back (m.getRawData(), m.getRawData() + m.getRawDataSize());
            }
            // Signalled after the lock is released, so the woken test thread can read the messages
            // at once.
            arrived.signal();
        }

        // Returns a copy and empties nothing: each call gives all messages since the start, which
        // lets the tests wait for a total count.
        std::vector<Bytes> taken()
        {
            const std::lock_guard<std::mutex> l (lock);
            return messages;
        }

        std::mutex lock;
        std::vector<Bytes> messages; // guarded by lock
        // Resets itself when a wait returns, and two signals before a wait count as one. The tests
        // therefore compare the number of messages instead of counting wake-ups.
        juce::WaitableEvent arrived;
    };

    // A SysEx message of exactly this many bytes, F0 and F7 included, for sizes from 8 up. For 599
    // that is 7 bytes of header, 591 of filling and the F7.
    Bytes sysEx (size_t size)
    {
        Bytes m { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x52 };
        // The filling depends on the position and stays below 128, as data bytes inside SysEx
        // must. The first one, at position 7, is (7 * 37 + 11) % 128 = 14.
        while (m.size() < size - 1)
            m.push_back ((juce::uint8) ((m.size() * 37 + 11) % 128));
        m.push_back (0xf7);
        return m;
    }

    constexpr int pedalClient = 24;
    const juce::String pedalPort ("Halden55 boot MIDI 1");
    // The part between " at " and the comma is what the service is expected to give as the
    // device's place on the bus.
    const char* const pedalLongName = "Halden55 Halden55 boot at usb-dummy_hcd.0-1, high speed";

    class AlsaSequencerService : public ::testing::Test
    {
    protected:
        // Reads the list anew, so the position fits the service's latest listing and can go
        // straight to openInput. It is -1 if no port has the name.
        int inputPosition (const juce::String& name) { return service.getInputNames().indexOf (name); }
        int outputPosition (const juce::String& name) { return service.getOutputNames().indexOf (name); }

        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        // Declared before the service and so destroyed after it: the service can still close its
        // ports through the table while it shuts down.
        StandInSequencer sequencer;
        testing_support::ManualClock clock { testing_support::ManualClock::CodeUnderTest::onDriver };
        midi::AlsaSequencerService service { StandInSequencer::functions(), clock };
    };
} // namespace

TEST_F (AlsaSequencerService, lists_every_clients_ports_but_the_systems_and_its_own_and_names_each_ports_device)
{
    sequencer.addDevice (pedalClient, "Halden55 boot", 2, pedalLongName);
    sequencer.addPort (pedalClient, 1, "Halden55 boot MIDI 2",
                       SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE);
    sequencer.addDevice (20, "VirMIDI 1-0", 1, "Virtual MIDI Card 1");
    sequencer.addDevice (129, "Halden55 boot");
    // Added without write capabilities, so it must show up among the inputs and be missing from
    // the outputs.
    sequencer.addPort (130, 0, "Read only", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    sequencer.addClient (130, "Monitor", SND_SEQ_USER_CLIENT, -1);
    // Our own ports, made without subscription rights, are never listed.
    Heard heard;
    const auto in = service.openInput (service.getInputNames().indexOf (pedalPort), &heard);
    const auto out = service.openOutput (service.getOutputNames().indexOf (pedalPort));
    ASSERT_TRUE (in != nullptr && out != nullptr);

    // In the order of client and port numbers, not of adding: 20:0, 24:0, 24:1, 129:0, 130:0.
    EXPECT_EQ (service.getInputNames(),
               juce::StringArray ({ "VirMIDI 1-0 MIDI 1", "Halden55 boot MIDI 1", "Halden55 boot MIDI 2", "Halden55 boot", "Read only" }));
    EXPECT_EQ (service.getOutputNames(),
               juce::StringArray ({ "VirMIDI 1-0 MIDI 1", "Halden55 boot MIDI 1", "Halden55 boot MIDI 2", "Halden55 boot" }));

    // A USB card's place on the bus, the same for both of its ports; else the client.
    const juce::StringArray devices { service.getInputDevice (0), service.getInputDevice (1), service.getInputDevice (2),
                                      service.getInputDevice (3), service.getOutputDevice (1), service.getOutputDevice (3) };
    // Client 20 is on a card too, but its long name holds no USB path, so it is named by its
    // client number like client 129, which has no card.
    EXPECT_EQ (devices, juce::StringArray ({ "client 20", "usb-dummy_hcd.0-1", "usb-dummy_hcd.0-1", "client 129",
                                             "usb-dummy_hcd.0-1", "client 129" }));
    // The five inputs have positions 0 to 4; one past the end gives an empty text instead of
    // failing.
    EXPECT_EQ (service.getInputDevice (5), "");
    EXPECT_EQ (midi::AlsaSequencerService::usbPathOf ("USB-Audio Halden55 at usb-0000:00:14.0-2, full speed"), "usb-0000:00:14.0-2");

    EXPECT_EQ (service.describeInput (1), "ALSA sequencer input 24:0 'Halden55 boot MIDI 1' of client 'Halden55 boot' (kernel, card 2: "
                                              + juce::String (pedalLongName) + ")");
}

TEST_F (AlsaSequencerService, opens_the_port_at_a_position_of_its_latest_listing_and_nothing_outside_it)
{
    sequencer.addDevice (129, "Halden55 boot");
    ASSERT_EQ (service.getOutputNames(), juce::StringArray ({ "Halden55 boot" }));

    // Listed since, before it: position 0 is still the pedal until the lists are read again.
    sequencer.addDevice (100, "Orbit Synth");
    // Client 100 sorts before 129, so a fresh listing would put Orbit Synth at position 0. The
    // destination checked below shows which of the two listings was used.
    auto out = service.openOutput (0);
    ASSERT_NE (out, nullptr);
    const Bytes request { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x00, 0xf7 };
    ASSERT_TRUE (out->sendMessageNow (juce::MidiMessage (request.data(), (int) request.size())));
    ASSERT_EQ (sequencer.sent().size(), 1u);
    EXPECT_EQ (sequencer.sent()[0].destClient, 129);
    EXPECT_EQ (sequencer.sent()[0].bytes, request);

    Heard heard;
    EXPECT_EQ (service.openInput (-1, &heard), nullptr);
    // The first position past the end, taken from a listing read just before, so the limit is
    // tested exactly.
    EXPECT_EQ (service.openInput (service.getInputNames().size(), &heard), nullptr);
    EXPECT_EQ (service.openOutput (-1), nullptr);
    EXPECT_EQ (service.openOutput (service.getOutputNames().size()), nullptr);
}

TEST_F (AlsaSequencerService, says_a_port_whose_subscription_the_sequencer_refuses_is_in_use_by_another_program)
{
    // A USB pedal whose rawmidi device another program holds open.
    sequencer.addDevice (pedalClient, "Halden55 boot", 2, pedalLongName);
    // Refused with -EBUSY, the default of subscriptionError, which the service has to report as in
    // use rather than as not found.
    sequencer.refuseSubscriptions (pedalClient, 0);

    midi::Midi midi { service, clock };
    EXPECT_FALSE (midi.openMidiDevice (0x0039));
    EXPECT_TRUE (midi.metPortInUse());
    EXPECT_EQ (midi.describeNotFound(),
               "Not found: MIDI port 'Halden55 boot MIDI 1' is in use by another program; close that program to update");
    EXPECT_TRUE (sequencer.sent().empty()) << "nothing goes to a port that could not be opened";
}

TEST_F (AlsaSequencerService, fails_a_send_the_sequencer_refuses_and_says_why)
{
    sequencer.addDevice (pedalClient, "Halden55 boot", 2, pedalLongName);
    auto out = service.openOutput (outputPosition (pedalPort));
    ASSERT_NE (out, nullptr);

    // The pedal's port gone under the open port.
    sequencer.failSendsWith = -ENOENT;
    const auto message = sysEx (599);
    EXPECT_FALSE (out->sendMessageNow (juce::MidiMessage (message.data(), (int) message.size())));
    EXPECT_EQ (out->describeLastFailure(), "snd_seq_event_output_direct to 24:0: No such file or directory");
    // A refused event is not recorded, so an entry here would mean that a send got through in
    // spite of the error.
    EXPECT_TRUE (sequencer.sent().empty());
}

TEST_F (AlsaSequencerService, retries_a_send_the_full_sequencer_cannot_take_yet_and_gives_up_after_its_limit)
{
    sequencer.addDevice (pedalClient, "Halden55 boot", 2, pedalLongName);
    auto out = service.openOutput (outputPosition (pedalPort));
    ASSERT_NE (out, nullptr);

    sequencer.failSendsWith = -EAGAIN;
    const auto message = sysEx (20);
    EXPECT_FALSE (out->sendMessageNow (juce::MidiMessage (message.data(), (int) message.size())));
    EXPECT_EQ (out->describeLastFailure(), "snd_seq_event_output_direct to 24:0: Resource temporarily unavailable");
    // The error never clears, so the send runs into its limit: twenty waits of 1 each. The manual
    // clock records them, which keeps the count exact.
    EXPECT_EQ (clock.sleeps(), std::vector<int> (20, 1));
}

TEST_F (AlsaSequencerService, puts_together_sysex_that_arrives_in_256_byte_pieces_and_hands_on_only_whole_messages)
{
    sequencer.addDevice (pedalClient, "Halden55 boot", 2, pedalLongName);
    Heard heard;
    auto in = service.openInput (inputPosition (pedalPort), &heard);
    ASSERT_NE (in, nullptr);

    in->start();
    const auto message = sysEx (599);
    const Bytes reply { 0xf0, 0x00, 0x6e, 0x2a, 0x00, 0x39, 0x01, 0x01, 0xf7 };
    // A piece whose start was lost is dropped, then three pieces of 256 + 256 + 87, then a whole one.
    sequencer.send (pedalClient, 0, { { 0x10, 0x20, 0xf7 }, Bytes (message.begin(), message.begin() + 256), Bytes (message.begin() + 256, message.begin() + 512), Bytes (message.begin() + 512, message.end()), reply });

    // Two messages need at most two waits, fewer if both signals fall together. The limit on each
    // wait makes a lost message fail the comparison below instead of hanging the test.
    for (int i = 0; i < 2 && heard.taken().size() < 2; ++i)
        heard.arrived.wait (5000);
    // Stopped before the comparison, so that the reading thread adds nothing while the result is
    // judged.
    in->stop();
    EXPECT_EQ (heard.taken(), (std::vector<Bytes> { message, reply }));
}

TEST_F (AlsaSequencerService, prompts_a_list_read_on_the_message_thread_when_another_programs_port_appears_and_not_for_its_own)
{
    sequencer.addDevice (pedalClient, "Halden55 boot", 2, pedalLongName);
    Heard heard;
    auto in = service.openInput (inputPosition (pedalPort), &heard);
    ASSERT_NE (in, nullptr);
    in->start();
    // Events come in order: once this reaches the input, every announcement
    // before it has been taken, and its prompt posted.
    int markers = 0;
    // Sends a complete three-byte SysEx as a marker behind whatever is queued and waits until it
    // is heard. The count goes up with each call because Heard keeps the earlier markers.
    const auto takeAllAnnounced = [&] {
        sequencer.send (pedalClient, 0, { { 0xf0, 0x7d, 0xf7 } });
        ++markers;
        // Ends when the marker has arrived or when a wait times out after 5 seconds; the work is
        // all in the condition.
        while (heard.taken().size() < (size_t) markers && heard.arrived.wait (5000))
        {
        }
        // The prompts are posted to the message thread, which is this one, so they run only when
        // its queue is emptied here.
        testing_support::deliverAll();
    };

    int prompts = 0;
    bool onMessageThread = true;
    service.setListChangePrompt ([&] {
        ++prompts;
        // Once false it stays false, so a single prompt on another thread is enough to fail the
        // check.
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    });

    // Our own ports come and go with every search: no prompt.
    service.openOutput (outputPosition (pedalPort)).reset();
    takeAllAnnounced();
    EXPECT_EQ (prompts, 0);

    sequencer.addDevice (132, "Orbit Synth");
    takeAllAnnounced();
    // At least one, not exactly one: addDevice announces a client and then a port, and the test
    // leaves open whether each brings its own prompt.
    EXPECT_GE (prompts, 1);
    EXPECT_TRUE (onMessageThread);

    // A prompt still queued when the prompt is taken away does not run.
    const int before = prompts;
    service.setListChangePrompt ({});
    sequencer.addPort (132, 1, "Orbit Synth 2", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    takeAllAnnounced();
    EXPECT_EQ (prompts, before);
}

TEST_F (AlsaSequencerService, says_in_one_line_why_the_sequencer_cannot_be_opened)
{
    struct Case
    {
        int error;
        const char* reason;
    };
    for (const auto& c : { Case { -ENOENT, "No MIDI system: the ALSA sequencer cannot be opened; load it with 'sudo modprobe snd-seq'" },
                           Case { -EACCES, "No MIDI system: this session may not use MIDI (/dev/snd/seq); start the updater at the computer's own desktop, or ask its administrator for access" } })
    {
        // Set before the service is made, so that its very first attempt to open the sequencer
        // already fails.
        sequencer.openError = c.error;
        midi::AlsaSequencerService fresh { StandInSequencer::functions(), clock };
        EXPECT_EQ (fresh.getUnavailableReason(), c.reason);
        EXPECT_TRUE (fresh.getInputNames().isEmpty());

        // Loaded later: found at the next search.
        sequencer.openError = 0;
        // Asked of the same service object, so an earlier failure must not be remembered as final.
        EXPECT_EQ (fresh.getUnavailableReason(), "");
    }
}

TEST (AlsaSequencerServiceOnThisComputer, says_in_one_line_of_its_own_why_there_is_no_alsa_sequencer)
{
    // With a sequencer present the open could succeed and there would be no reason to compare, so
    // the test runs only where the device file is absent.
    if (juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "this computer has an ALSA sequencer";

    runtime::RealClock clock;
    midi::AlsaSequencerService service { midi::systemAlsa(), clock };
    // The capture spans both calls below, because listing the ports may try to open the sequencer
    // again and must be just as quiet.
    testing::internal::CaptureStderr();
    const auto reason = service.getUnavailableReason();
    service.getInputNames();
    const auto printed = testing::internal::GetCapturedStderr();

    EXPECT_EQ (reason, "No MIDI system: the ALSA sequencer cannot be opened; load it with 'sudo modprobe snd-seq'");
    // By default alsa-lib prints its errors to standard error itself, so this fails if the real
    // table's error handler is not put in place before the open.
    EXPECT_EQ (printed, "") << "the ALSA library's own lines are silenced";
}
