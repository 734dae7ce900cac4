/*
 * Reaches other clients' MIDI ports through one ALSA sequencer client, opened at first need and
 * shared by the service and the ports it opens. A listing stores the address behind each position;
 * describing or opening a port looks its position up there, so a listing has to come first.
 * Incoming events are read on a single thread, which finds the input by the event's destination
 * port and calls its callback there, while outgoing events leave on the caller's thread. Changes
 * announced by the system reach the list-change prompt through the message thread.
 */
#include "midi/native/AlsaSequencerService.h"

#include "midi/SysExAssembler.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace midi
{
    namespace
    {
        // A send the sequencer cannot take at once (its pool full: -EAGAIN,
        // the client being non-blocking) is tried again this often, this far apart.
        constexpr int busyTries = 20;
        constexpr int busyPauseMs = 1;
        constexpr unsigned int ourPortType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;

        // The variadic parameters are part of alsa-lib's handler type; without them the function
        // could not be passed to setErrorHandler.
        void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}

        juce::String errorText (int error)
        {
            return juce::String (snd_strerror (error));
        }

        juce::String clientName()
        {
            // The name other programs see, as the framework gave it.
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                return app->getApplicationName();
            return "fwupdater";
        }

        // The deleter is a function pointer taken from the AlsaFunctions table, so an object is
        // freed by the same table that allocated it.
        template <typename Info>
        using InfoPtr = std::unique_ptr<Info, void (*) (Info*)>;

        // A failed allocation leaves the pointer null, for which unique_ptr runs no deleter.
        // Callers test for null before they use it.
        InfoPtr<snd_seq_client_info_t> newClientInfo (const AlsaFunctions& alsa)
        {
            snd_seq_client_info_t* info = nullptr;
            alsa.clientInfoMalloc (&info);
            return { info, alsa.clientInfoFree };
        }

        InfoPtr<snd_seq_port_info_t> newPortInfo (const AlsaFunctions& alsa)
        {
            snd_seq_port_info_t* info = nullptr;
            alsa.portInfoMalloc (&info);
            return { info, alsa.portInfoFree };
        }
    } // namespace

    //==============================================================================
    /** The list-change prompt, shared with the calls posted to the message
        thread, so that one still queued when the service goes finds it
        empty. */
    struct AlsaSequencerService::Prompt
    {
        std::recursive_mutex lock;  // held while the prompt runs, so that clearing it waits for that
        std::function<void()> call; // guarded by lock
        // True from the posting of a call until that call starts on the message thread.
        std::atomic<bool> pending { false };

        static void post (const std::shared_ptr<Prompt>& prompt)
        {
            // Announcements come in bursts, as a device brings a client and its ports. If four
            // arrive before the message thread gets to the first call, the first sets the flag and
            // the other three return here, so the prompt runs once.
            if (prompt->pending.exchange (true))
                return;
            const bool posted = juce::MessageManager::callAsync ([prompt] {
                // Cleared before the prompt runs, not after: a change announced while the prompt
                // is reading the lists then posts a new call instead of being lost.
                prompt->pending = false;
                const std::lock_guard<std::recursive_mutex> l (prompt->lock);
                if (prompt->call)
                    prompt->call();
            });
            // No call was queued that could clear the flag; left set, it would hold back every
            // later announcement.
            if (! posted)
                prompt->pending = false;
        }
    };

    namespace
    {
        /** An open input's state, shared by the port and the reading thread. */
        struct InputCore
        {
            InputCore (juce::MidiInputCallback* cb, runtime::Clock& c)
                : callback (cb)
                , clock (c) {}

            /** The bytes of one event (reading thread). */
            void assemble (const juce::uint8* data, size_t size)
            {
                // A SysEx message may be spread over several events, so unfinished bytes stay in
                // sysEx between calls, and one event may also complete more than one message.
                // Bytes are assembled even while the port is stopped; only deliver looks at
                // started. The clock counts milliseconds and a JUCE time stamp is in seconds,
                // hence the division: 2500 becomes 2.5.
                for (size_t i = 0; i < size; ++i)
                    if (sysEx.add (data[i]))
                        deliver (juce::MidiMessage (sysEx.message().data(), (int) sysEx.message().size(), clock.now() / 1000.0));
            }

            void deliver (const juce::MidiMessage& message)
            {
                // Held through the callback, so that stop() on another thread cannot return in the
                // middle of one. JUCE's CriticalSection is re-entrant, so a callback may stop its
                // own port without blocking itself. A message that comes before start() is
                // dropped.
                const juce::ScopedLock sl (deliveryLock);
                if (started)
                    callback->handleIncomingMidiMessage (nullptr, message);
            }

            juce::MidiInputCallback* const callback;
            runtime::Clock& clock;
            juce::CriticalSection deliveryLock; // held while a message is handed on
            bool started = false;               // guarded by deliveryLock
            SysExAssembler sysEx;               // the reading thread's
        };
    } // namespace

    //==============================================================================
    /** The open sequencer client, shared by the service and its ports: the
        handle, the port that hears the system's announcements, and the
        reading thread. The handle is used by the reading thread (events in)
        and by the service's callers (lists, ports, events out), as alsa-lib
        allows; `portsLock` guards the inputs by port. */
    class AlsaSequencerService::Client
    {
    public:
        // Takes ownership of the handle, which the destructor closes. The function table is kept
        // by reference and must outlive the client.
        Client (const AlsaFunctions& f, snd_seq_t* handle, std::shared_ptr<Prompt> p)
            : alsa (f)
            , seq (handle)
            , prompt (std::move (p))
        {
            alsa.setClientName (seq, clientName().toRawUTF8());
            // The reading thread uses ownId, announcePort and wakeFd without a lock, so all three
            // are set before that thread is started at the end of the constructor.
            ownId = alsa.clientId (seq);

            // Without the announcements the watch still reads the lists from time to time.
            announcePort = alsa.createSimplePort (seq, "port changes", SND_SEQ_PORT_CAP_WRITE, ourPortType);
            if (announcePort >= 0)
                alsa.connectFrom (seq, announcePort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);

            // An event counter that the destructor writes to, so that a poll without a time limit
            // can be ended from another thread.
            wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
            reader = std::thread ([this] { run(); });
        }

        // Runs when the last holder lets go, be it the service or a port, so an open port keeps
        // the sequencer handle alive.
        ~Client()
        {
            const std::uint64_t one = 1;
            // The normal way out is the wake-up; the flag serves when there is no descriptor to
            // write to, and the reading thread then sees it at its next 100 ms turn.
            if (wakeFd < 0 || write (wakeFd, &one, sizeof (one)) != (ssize_t) sizeof (one))
                quitting = true;
            // Joined before anything is closed, as the thread polls wakeFd and reads from seq
            // until it ends.
            reader.join();
            if (wakeFd >= 0)
                close (wakeFd);
            alsa.seqClose (seq);
        }

        void addInput (int port, std::shared_ptr<InputCore> core)
        {
            const std::lock_guard<std::mutex> l (portsLock);
            inputs[port] = std::move (core);
        }

        // The reading thread may already have taken its own reference to the core, so removal
        // alone does not end a delivery; the port calls stop() first for that.
        void removeInput (int port)
        {
            const std::lock_guard<std::mutex> l (portsLock);
            inputs.erase (port);
        }

        const AlsaFunctions& alsa;
        snd_seq_t* const seq;
        int ownId = -1;

    private:
        /** The reading thread: waits for events (or the wake-up to end) and
            takes every one there is. */
        void run()
        {
            juce::Thread::setCurrentThreadName ("ALSA sequencer input");
            snd_midi_event_t* decoder = nullptr;
            // Sixteen bytes are enough because SysEx never passes through the decoder; take()
            // hands it to the assembler directly.
            if (snd_midi_event_new (16, &decoder) < 0)
                return;
            // Turns running status off, so that each decoded message begins with its status byte.
            // take() judges a message by that first byte, and a JUCE message needs it.
            snd_midi_event_no_status (decoder, 1);

            // One place more than the sequencer needs, the last being the wake-up's: with one
            // sequencer descriptor the vector has two entries and the wake-up is at index 1. A
            // negative count is an error code and is taken as none.
            const int count = std::max (0, alsa.pollDescriptorsCount (seq, POLLIN));
            std::vector<pollfd> fds ((size_t) count + 1);
            alsa.pollDescriptors (seq, fds.data(), (unsigned int) count, POLLIN);
            fds[(size_t) count] = { wakeFd, POLLIN, 0 };

            // Waits without a limit: the destructor's wake-up ends it.
            while (! quitting)
            {
                // With no eventfd the wait is cut to 100 ms so that quitting is looked at
                // regularly; poll passes over the entry with the negative descriptor and leaves
                // its revents at 0. A signal (EINTR) is no reason to end the thread.
                if (poll (fds.data(), (nfds_t) fds.size(), wakeFd >= 0 ? -1 : 100) < 0 && errno != EINTR)
                    break;
                if (fds[(size_t) count].revents != 0)
                    break;

                // Empties the input before the next poll. alsa-lib reads several events at a time
                // into its own buffer, where poll cannot see them, so taking one event per wake-up
                // would leave the others waiting. The handle is non-blocking: when nothing is
                // left, eventInput gives an error and the loop ends.
                for (;;)
                {
                    snd_seq_event_t* event = nullptr;
                    const int r = alsa.eventInput (seq, &event);
                    if (r == -ENOSPC)
                        continue; // the kernel's queue overran: what was lost is lost
                    if (r < 0 || event == nullptr)
                        break;
                    // The event lies in alsa-lib's input buffer and is good only until the next
                    // eventInput, so it is dealt with fully here.
                    take (*event, decoder);
                }
            }
            snd_midi_event_free (decoder);
        }

        void take (const snd_seq_event_t& event, snd_midi_event_t* decoder)
        {
            // If the announcement port could not be made, announcePort is negative and matches no
            // event, as a destination port is an unsigned byte.
            if (event.dest.port == announcePort && event.dest.client == ownId)
            {
                switch (event.type)
                {
                    case SND_SEQ_EVENT_CLIENT_START:
                    case SND_SEQ_EVENT_CLIENT_EXIT:
                    case SND_SEQ_EVENT_PORT_START:
                    case SND_SEQ_EVENT_PORT_EXIT:
                    case SND_SEQ_EVENT_PORT_CHANGE:
                        // Our own ports come and go with every search: not a change of the lists.
                        if (event.data.addr.client != ownId)
                            Prompt::post (prompt);
                        break;
                    default:
                        break;
                }
                return;
            }

            // The reference is copied under the lock and used after it: the core then outlives a
            // removeInput on another thread, and portsLock is not held while the callback runs, so
            // ports can be opened and closed meanwhile.
            std::shared_ptr<InputCore> core;
            {
                const std::lock_guard<std::mutex> l (portsLock);
                const auto found = inputs.find (event.dest.port);
                if (found == inputs.end())
                    return;
                core = found->second;
            }

            // The event points to a piece of the message of its own length, which may be far
            // longer than the 16 bytes below.
            if (event.type == SND_SEQ_EVENT_SYSEX)
            {
                core->assemble (static_cast<const juce::uint8*> (event.data.ext.ptr), event.data.ext.len);
                return;
            }

            juce::uint8 bytes[16];
            const auto size = snd_midi_event_decode (decoder, bytes, sizeof (bytes), &event);
            // Clears the decoder's state so that nothing carries over to the next event, which may
            // belong to another input.
            snd_midi_event_reset_decode (decoder);
            // Lets channel messages through only: 90 3C 40 (a note on) is delivered, while F8
            // (timing clock) and the other system messages are dropped, as is an event that has no
            // MIDI bytes.
            if (size > 0 && bytes[0] >= 0x80 && bytes[0] < 0xf0)
                core->deliver (juce::MidiMessage (bytes, (int) size, core->clock.now() / 1000.0));
        }

        const std::shared_ptr<Prompt> prompt;
        int announcePort = -1;
        int wakeFd = -1;
        std::atomic<bool> quitting { false };
        std::thread reader;

        std::mutex portsLock;
        std::map<int, std::shared_ptr<InputCore>> inputs; // by our port; guarded by portsLock
    };

    //==============================================================================
    namespace
    {
        using Client = AlsaSequencerService::Client;

        class AlsaInputPort final : public InputPort
        {
        public:
            AlsaInputPort (std::shared_ptr<Client> c, int p, std::shared_ptr<InputCore> ic, juce::String portName)
                : client (std::move (c))
                , port (p)
                , core (std::move (ic))
                , name (std::move (portName))
            {
            }

            // The order matters: deliveries end first, then the reading thread can no longer find
            // the input, and last the sequencer port goes. The reader may still hold the core for
            // a moment, but with started false it hands nothing on.
            ~AlsaInputPort() override
            {
                stop();
                client->removeInput (port);
                client->alsa.deleteSimplePort (client->seq, port); // ends the subscription
            }

            juce::String getName() const override { return name; }

            void start() override
            {
                const juce::ScopedLock sl (core->deliveryLock);
                core->started = true;
            }

            void stop() override
            {
                // Waits for a delivery under way; none comes after this.
                const juce::ScopedLock sl (core->deliveryLock);
                core->started = false;
            }

        private:
            const std::shared_ptr<Client> client;
            const int port;
            const std::shared_ptr<InputCore> core;
            const juce::String name;
        };

        /** Sends from a port of ours straight to the device's port: a port
            that has gone is refused, where a send to the subscribers would
            reach none and count as sent. (The subscription is still made:
            a kernel device opens its rawmidi for it.) The caller's thread only. */
        class AlsaOutputPort final : public OutputPort
        {
        public:
            AlsaOutputPort (std::shared_ptr<Client> c, int p, int destClient, int destPort, runtime::Clock& cl)
                : client (std::move (c))
                , port (p)
                , destinationClient (destClient)
                , destinationPort (destPort)
                , clock (cl)
            {
            }

            ~AlsaOutputPort() override
            {
                // Deleting the port also ends the subscription that openOutput made.
                client->alsa.deleteSimplePort (client->seq, port);
            }

            bool sendMessageNow (const juce::MidiMessage& message) override
            {
                snd_seq_event_t event;
                snd_seq_ev_clear (&event);
                const auto* raw = message.getRawData();
                const int size = message.getRawDataSize();

                if (message.isSysEx())
                {
                    // Only the pointer and the length go into the event, so message must live
                    // until the send below is over. The cast is needed because the macro takes a
                    // non-const pointer; the bytes are only read.
                    snd_seq_ev_set_sysex (&event, (unsigned int) size, const_cast<juce::uint8*> (raw));
                }
                else
                {
                    snd_midi_event_t* encoder = nullptr;
                    if (snd_midi_event_new (16, &encoder) < 0)
                        return fail ("no memory for the event");
                    const auto used = snd_midi_event_encode (encoder, raw, size, &event);
                    snd_midi_event_free (encoder);
                    // The message must fill exactly one event. A note on of three bytes has to
                    // give used == 3 and a type set; a cut-off message leaves the type at NONE,
                    // and trailing bytes leave used below size.
                    if (used != size || event.type == SND_SEQ_EVENT_NONE)
                        return fail ("not a MIDI message (" + juce::String::toHexString (raw, size) + ")");
                }

                // Sequencer addresses are single bytes, hence the casts. The event names the
                // destination itself instead of the port's subscribers, and set_direct has it
                // delivered at once, without a queue.
                snd_seq_ev_set_source (&event, (unsigned char) port);
                snd_seq_ev_set_dest (&event, (unsigned char) destinationClient, (unsigned char) destinationPort);
                snd_seq_ev_set_direct (&event);

                int result = -EAGAIN;
                // Only -EAGAIN is worth another try. With 20 tries and 1 ms after each refusal, a
                // pool that stays full holds the caller for about 20 ms of pauses, then the send
                // fails with that error's text. Any other error, such as a port that has gone,
                // ends the loop at once.
                for (int tries = 0; tries < busyTries; ++tries)
                {
                    result = client->alsa.eventOutputDirect (client->seq, &event);
                    if (result != -EAGAIN)
                        break;
                    clock.sleep (busyPauseMs);
                }

                if (result >= 0)
                    return true;
                return fail ("snd_seq_event_output_direct to " + juce::String (destinationClient) + ":"
                             + juce::String (destinationPort) + ": " + errorText (result));
            }

            juce::String describeLastFailure() const override { return failure; }

        private:
            bool fail (const juce::String& why)
            {
                failure = why;
                return false;
            }

            const std::shared_ptr<Client> client;
            const int port, destinationClient, destinationPort;
            runtime::Clock& clock;
            // The reason of the latest failed send; a later success leaves it in place.
            juce::String failure;
        };
    } // namespace

    //==============================================================================
    AlsaSequencerService::AlsaSequencerService (const AlsaFunctions& functions, runtime::Clock& c)
        : alsa (functions)
        , clock (c)
        , prompt (std::make_shared<Prompt>())
    {
        // The library's own lines ("snd_seq_hw_open ... failed" at every try
        // without a sequencer) are silenced for the process; the search says why instead.
        alsa.setErrorHandler (ignoreAlsaError);
    }

    AlsaSequencerService::~AlsaSequencerService()
    {
        // Waits for a prompt running on another thread, then empties the call. A call still queued
        // holds the Prompt by shared pointer and finds nothing to run.
        setListChangePrompt ({});
    }

    // Gives the one client, opening it if there is none yet. A failure is not remembered as final:
    // the next call tries again, so a sequencer that becomes available later is found without a
    // restart. The lock is held through the opening, so two threads cannot make two clients.
    std::shared_ptr<AlsaSequencerService::Client> AlsaSequencerService::connect()
    {
        const std::lock_guard<std::mutex> l (lock);
        if (client != nullptr)
            return client;

        snd_seq_t* seq = nullptr;
        // Duplex, as the one handle both receives and sends. Non-blocking mode is what lets the
        // reading loop notice an empty input and a send notice a full pool.
        openError = alsa.seqOpen (&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (openError < 0 || seq == nullptr)
            return nullptr;
        openError = 0;
        client = std::make_shared<Client> (alsa, seq, prompt);
        return client;
    }

    juce::String AlsaSequencerService::getUnavailableReason()
    {
        if (connect() != nullptr)
            return {};

        int error = 0;
        {
            // Taken anew, as connect() has released it; lock is a plain mutex, so connect() could
            // not be called while it is held.
            const std::lock_guard<std::mutex> l (lock);
            error = openError;
        }
        if (error == -EACCES || error == -EPERM)
            return "No MIDI system: this session may not use MIDI (/dev/snd/seq); start the updater at the computer's own desktop, or ask its administrator for access";
        return "No MIDI system: the ALSA sequencer cannot be opened; load it with 'sudo modprobe snd-seq'";
    }

    // Walks all clients and their ports and keeps those with the capability asked for. This
    // client's own ports stay out: they are made with plain READ or WRITE, and the lists ask for
    // the SUBS_ capabilities, which mark a port that others may subscribe to.
    std::vector<AlsaSequencerService::Listed> AlsaSequencerService::list (Client& c, unsigned int capability)
    {
        std::vector<Listed> listed;
        auto clientInfo = newClientInfo (alsa);
        auto portInfo = newPortInfo (alsa);
        if (clientInfo == nullptr || portInfo == nullptr)
            return listed;

        // From client 0 on, the next is asked for: the system client itself is never listed.
        alsa.clientInfoSetClient (clientInfo.get(), 0);
        while (alsa.queryNextClient (c.seq, clientInfo.get()) >= 0)
        {
            const int clientNumber = alsa.clientInfoGetClient (clientInfo.get());
            alsa.portInfoSetClient (portInfo.get(), clientNumber);
            // The query gives the next port above the one set, so -1 is needed for port 0 to be
            // found.
            alsa.portInfoSetPort (portInfo.get(), -1);
            while (alsa.queryNextPort (c.seq, portInfo.get()) >= 0)
                if ((alsa.portInfoGetCapability (portInfo.get()) & capability) != 0)
                    listed.push_back ({ juce::String::fromUTF8 (alsa.portInfoGetName (portInfo.get())), clientNumber,
                                        alsa.portInfoGetPort (portInfo.get()) });
        }
        return listed;
    }

    juce::StringArray AlsaSequencerService::listNames (std::vector<Listed>& into, unsigned int capability)
    {
        // Connecting and listing come before the lock: connect() takes the same mutex, and other
        // calls need not wait for the walk through the ports. With no sequencer the stored listing
        // becomes empty too, so old positions are no longer accepted.
        std::vector<Listed> listed;
        if (auto c = connect())
            listed = list (*c, capability);

        juce::StringArray names;
        // Names are in the order of the stored listing, so an index into them is the position for
        // the other calls. Equal names are both kept, and the position tells them apart.
        for (const auto& l : listed)
            names.add (l.name);

        const std::lock_guard<std::mutex> l (lock);
        into = std::move (listed);
        return names;
    }

    juce::StringArray AlsaSequencerService::getInputNames()
    {
        // An input of ours is a port that others may subscribe to for reading; an output, below,
        // is one they may subscribe to for writing.
        return listNames (inputs, SND_SEQ_PORT_CAP_SUBS_READ);
    }

    juce::StringArray AlsaSequencerService::getOutputNames()
    {
        return listNames (outputs, SND_SEQ_PORT_CAP_SUBS_WRITE);
    }

    // Copies the entry and the client out under the lock, so that callers can go on without it
    // even if a new listing replaces this one. False, with both left untouched, if there is no
    // client yet or the position is negative or past the end.
    bool AlsaSequencerService::lookUp (const std::vector<Listed>& from, int position, Listed& found, std::shared_ptr<Client>& c)
    {
        const std::lock_guard<std::mutex> l (lock);
        if (client == nullptr || ! juce::isPositiveAndBelow (position, (int) from.size()))
            return false;
        found = from[(size_t) position];
        c = client;
        return true;
    }

    juce::String AlsaSequencerService::usbPathOf (const juce::String& longName)
    {
        const auto at = longName.indexOf (" at usb-");
        if (at < 0)
            return {};
        // Skips the four characters " at " and stops at the comma: "Synth at usb-0000:00:14.0-2,
        // full speed" gives "usb-0000:00:14.0-2". With no comma the rest of the name is taken.
        return longName.substring (at + 4).upToFirstOccurrenceOf (",", false, false).trim();
    }

    juce::String AlsaSequencerService::deviceOf (const std::vector<Listed>& from, int position)
    {
        Listed port;
        std::shared_ptr<Client> c;
        if (! lookUp (from, position, port, c))
            return {};

        // A kernel client of a USB card: the card's place on the bus, which
        // stays while the device stays in its socket, across its restart.
        auto info = newClientInfo (alsa);
        if (info != nullptr && alsa.getAnyClientInfo (c->seq, port.client, info.get()) >= 0
            && alsa.clientInfoGetType (info.get()) == SND_SEQ_KERNEL_CLIENT)
        {
            // A card number below 0 means that the client belongs to no card.
            const int card = alsa.clientInfoGetCard (info.get());
            char* longName = nullptr;
            if (card >= 0 && alsa.cardGetLongname (card, &longName) >= 0 && longName != nullptr)
            {
                const auto path = usbPathOf (juce::String::fromUTF8 (longName));
                // alsa-lib allocates the name with malloc and leaves it to the caller, so it is
                // freed with free, after usbPathOf has made its own string.
                std::free (longName);
                if (path.isNotEmpty())
                    return path;
            }
        }
        // For programs, cards not on USB and clients that have gone. Inputs and outputs of one
        // client still give equal text, for example "client 128", but the number holds only while
        // that client is open.
        return "client " + juce::String (port.client);
    }

    juce::String AlsaSequencerService::getInputDevice (int position)
    {
        return deviceOf (inputs, position);
    }

    juce::String AlsaSequencerService::getOutputDevice (int position)
    {
        return deviceOf (outputs, position);
    }

    // The address and port name come from the stored listing, while the client's details are asked
    // for now, so a port unplugged since then is still described, with a note that its client has
    // gone. A full line reads like: ALSA sequencer input 24:0 'Synth MIDI 1' of client 'Synth'
    // (kernel, card 2: Synth at usb-...).
    juce::String AlsaSequencerService::describe (const char* kind, const std::vector<Listed>& from, int position)
    {
        Listed port;
        std::shared_ptr<Client> c;
        if (! lookUp (from, position, port, c))
            return {};

        auto text = juce::String ("ALSA sequencer ") + kind + " " + juce::String (port.client) + ":" + juce::String (port.port)
                    + " '" + port.name + "'";
        auto info = newClientInfo (alsa);
        if (info == nullptr || alsa.getAnyClientInfo (c->seq, port.client, info.get()) < 0)
            return text + " (its client has gone)";

        const bool kernel = alsa.clientInfoGetType (info.get()) == SND_SEQ_KERNEL_CLIENT;
        text << " of client '" << juce::String::fromUTF8 (alsa.clientInfoGetName (info.get())) << "' ("
             << (kernel ? "kernel" : "user space");
        const int card = alsa.clientInfoGetCard (info.get());
        char* longName = nullptr;
        // Only kernel clients are asked for their card; a program's line ends after "user space".
        if (kernel && card >= 0 && alsa.cardGetLongname (card, &longName) >= 0 && longName != nullptr)
        {
            text << ", card " << card << ": " << juce::String::fromUTF8 (longName);
            std::free (longName);
        }
        return text + ")";
    }

    juce::String AlsaSequencerService::describeInput (int position)
    {
        return describe ("input", inputs, position);
    }

    juce::String AlsaSequencerService::describeOutput (int position)
    {
        return describe ("output", outputs, position);
    }

    juce::StringArray AlsaSequencerService::describeSystem()
    {
        // Both lists are read anew and stored, so positions refer to this listing afterwards. The
        // time includes opening the sequencer if no earlier call has done so.
        const double start = clock.now();
        const auto in = getInputNames();
        const auto out = getOutputNames();
        const double took = clock.now() - start;

        juce::StringArray lines;
        lines.add ("MIDI stack: the ALSA sequencer, through alsa-lib " + juce::String (snd_asoundlib_version()));
        lines.add ("listing the MIDI ports took " + juce::String (took, 1) + " ms (" + juce::String (in.size()) + " inputs, "
                   + juce::String (out.size()) + " outputs)");
        return lines;
    }

    std::unique_ptr<InputPort> AlsaSequencerService::openInput (int position, juce::MidiInputCallback* callback)
    {
        Listed source;
        std::shared_ptr<Client> c;
        if (callback == nullptr || ! lookUp (inputs, position, source, c))
            return nullptr;

        // Our port has WRITE because the device's events are written to it; openOutput's has READ
        // for the opposite direction.
        const int port = alsa.createSimplePort (c->seq, source.name.toRawUTF8(), SND_SEQ_PORT_CAP_WRITE, ourPortType);
        if (port < 0)
            return nullptr;

        // Listed before the subscription: the first event may follow at once.
        auto core = std::make_shared<InputCore> (callback, clock);
        c->addInput (port, core);
        // The source may have gone since it was listed. Both steps above are then undone, or the
        // map would keep an input that no port object owns.
        if (alsa.connectFrom (c->seq, port, source.client, source.port) < 0)
        {
            c->removeInput (port);
            alsa.deleteSimplePort (c->seq, port);
            return nullptr;
        }
        return std::make_unique<AlsaInputPort> (c, port, core, source.name);
    }

    std::unique_ptr<OutputPort> AlsaSequencerService::openOutput (int position)
    {
        Listed destination;
        std::shared_ptr<Client> c;
        if (! lookUp (outputs, position, destination, c))
            return nullptr;

        const int port = alsa.createSimplePort (c->seq, destination.name.toRawUTF8(), SND_SEQ_PORT_CAP_READ, ourPortType);
        if (port < 0)
            return nullptr;
        // Refused if the destination has gone since the listing; the port just made is deleted, as
        // no AlsaOutputPort exists yet to do it.
        if (alsa.connectTo (c->seq, port, destination.client, destination.port) < 0)
        {
            alsa.deleteSimplePort (c->seq, port);
            return nullptr;
        }
        return std::make_unique<AlsaOutputPort> (c, port, destination.client, destination.port, clock);
    }

    void AlsaSequencerService::setListChangePrompt (std::function<void()> newPrompt)
    {
        // The same lock is held while the prompt runs, so after this returns on another thread the
        // old prompt is neither running nor called again. An empty function turns the prompts off.
        const std::lock_guard<std::recursive_mutex> l (prompt->lock);
        prompt->call = std::move (newPrompt);
    }
} // namespace midi
