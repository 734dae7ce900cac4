/*
 * Finds the pedal among the listed MIDI ports by sending an identity request on outputs and noting
 * which inputs reply. A search first asks the outputs that share name and device with an input, in
 * one common window; when no pedal shows there it probes outputs one at a time and pairs ports by
 * the reply itself. Search holds the open ports and fills a PortSearchReport, which then words the
 * result for the owner and the log. For an update, the chosen ports move into an OpenPortPair
 * before Search closes the rest; a survey keeps none. A Listener runs on the MIDI thread while the
 * search reads it, hence its lock and its atomic forward pointer.
 */
#include "midi/PortSurvey.h"

#include "midi/Protocol.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

namespace midi
{
    namespace
    {
        // The pedal answers within this window; a later answer does not count.
        constexpr int identityWindowMs = 300;

        // Bytes come out in pairs of digits with spaces between, so F0 7E reads "F0 7E" in the
        // report.
        juce::String hex (const juce::uint8* raw, int size)
        {
            return juce::String::toHexString (raw, size).toUpperCase();
        }

        juce::String quoted (const juce::String& name)
        {
            return "'" + name + "'";
        }

        // Two names give 'A', 'B'; an empty list gives an empty text.
        juce::String joinedQuoted (const juce::StringArray& names)
        {
            juce::StringArray q;
            for (const auto& n : names)
                q.add (quoted (n));
            return q.joinIntoString (", ");
        }
    } // namespace

    //==============================================================================
    /** Keeps what arrives on one input during a search: the pedal's identity
        replies and the first other SysEx message (MIDI thread, under its
        lock). Once adopted it hands every message on instead. */
    class OpenPortPair::Listener final : public juce::MidiInputCallback
    {
    public:
        // What one input heard since the last take. A default Heard stands for silence, and
        // callers pass one to describe a pair that did not answer.
        struct Heard
        {
            int identityReplies = 0;
            juce::String firstIdentityReply, firstOther;
        };

        Listener (juce::uint16 id, std::shared_ptr<juce::WaitableEvent> event)
            : midiId (id)
            , identityArrived (std::move (event))
        {
        }

        // While forward is null, messages are collected and whatever is not SysEx, such as clock
        // or notes, is dropped. Once it is set, every message passes through unfiltered and
        // nothing is collected.
        void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
        {
            // Pairs with the release in adopt: the MIDI thread that sees the pointer also sees
            // everything written to the callback's object before it was stored.
            if (auto* target = forward.load (std::memory_order_acquire))
            {
                target->handleIncomingMidiMessage (source, message);
                return;
            }

            if (! message.isSysEx())
                return;

            const auto* raw = message.getRawData();
            const int size = message.getRawDataSize();
            const bool identity = protocol::classify (raw, size, midiId) == protocol::Incoming::identityReply;
            {
                const std::lock_guard<std::mutex> l (lock);
                // The count rises only for identity replies, since the test before it must hold
                // first. A second reply takes it from 1 to 2 and leaves the first text alone.
                if (identity && heard.identityReplies++ == 0)
                    heard.firstIdentityReply = hex (raw, size);
                else if (! identity && heard.firstOther.isEmpty())
                    heard.firstOther = hex (raw, size);
            }

            // Signalled after the lock is released and the count is in place, so the woken search
            // finds the reply and need not wait for the lock.
            if (identity)
                identityArrived->signal();
        }

        // Fragments are ignored during a search, because only a complete message is classified;
        // after adoption the target gets them too.
        void handlePartialSysexMessage (juce::MidiInput* source, const juce::uint8* data, int size, double time) override
        {
            if (auto* target = forward.load (std::memory_order_acquire))
                target->handlePartialSysexMessage (source, data, size, time);
        }

        // Reads and clears in one step under the lock, so a reply arriving meanwhile falls wholly
        // before or wholly after it.
        Heard take()
        {
            const std::lock_guard<std::mutex> l (lock);
            return std::exchange (heard, {});
        }

        bool heardIdentity()
        {
            const std::lock_guard<std::mutex> l (lock);
            return heard.identityReplies > 0;
        }

        std::atomic<juce::MidiInputCallback*> forward { nullptr };

    private:
        const juce::uint16 midiId;
        // Shared, because the listener of a kept pair outlives the Search that created the event
        // and still holds it.
        const std::shared_ptr<juce::WaitableEvent> identityArrived;
        std::mutex lock;
        Heard heard; // guarded by lock
    };

    // Defined here, where Listener is a complete type: destroying or replacing the one a pair
    // holds needs its definition.
    OpenPortPair::OpenPortPair() = default;
    OpenPortPair::OpenPortPair (OpenPortPair&&) noexcept = default;

    // Written out so that the old ports are closed before the old listener goes, whatever order
    // the members are declared in. The new listener stays at its address on the heap when its
    // pointer moves, so the callback pointer its port was opened with remains valid.
    OpenPortPair& OpenPortPair::operator= (OpenPortPair&& other) noexcept
    {
        // The held input goes before its listener.
        input.reset();
        output.reset();
        listener.reset();
        output = std::move (other.output);
        input = std::move (other.input);
        listener = std::move (other.listener);
        return *this;
    }

    // Closing the input first guarantees that no callback is running or will run by the time the
    // listener member is destroyed.
    OpenPortPair::~OpenPortPair()
    {
        input.reset();
        output.reset();
    }

    // Redirects the open input without reopening it, so no message is lost to a closed port. On an
    // empty pair it does nothing; null puts the listener back to collecting. The callback is not
    // owned and is called for as long as it is set here.
    void OpenPortPair::adopt (juce::MidiInputCallback* callback)
    {
        if (listener != nullptr)
            listener->forward.store (callback, std::memory_order_release);
    }

    //==============================================================================
    namespace
    {
        /** One search's open ports and what they heard (the searching thread). */
        class Search
        {
        public:
            Search (MidiService& s, runtime::Clock& c, juce::uint16 id, protocol::RequestForm requestForm, PortSearchReport& r,
                    const RestartSearch* restart)
                : service (s)
                , clock (c)
                , midiId (id)
                , request (protocol::identityRequest (id, requestForm))
                , report (r)
            {
                if (restart != nullptr)
                {
                    // The restart's new positions index the lists its caller read. Listing again
                    // here could shift the ports and make those positions point at others, so the
                    // caller's lists are taken over.
                    inputNames = restart->inputNames;
                    outputNames = restart->outputNames;
                    newInputs.insert (restart->newInputs.begin(), restart->newInputs.end());
                    newOutputs.insert (restart->newOutputs.begin(), restart->newOutputs.end());
                    choose = restart->choose;
                }
                else
                {
                    // This listing becomes the one that later positions refer to; nothing in the
                    // search lists the ports again.
                    inputNames = service.getInputNames();
                    outputNames = service.getOutputNames();
                }
                report.inputNames = inputNames;
                report.outputNames = outputNames;

                // Asked once for each position, so that index k means the same port in the name
                // list and in the device list.
                for (int k = 0; k < inputNames.size(); ++k)
                    inputDevices.add (service.getInputDevice (k));
                for (int k = 0; k < outputNames.size(); ++k)
                    outputDevices.add (service.getOutputDevice (k));
            }

            // Closes what the search still holds. Ports handed over by keep have left the maps or
            // are null there, so they stay open.
            ~Search()
            {
                // Stopped first, then closed, then the listener goes: no
                // callback outlives its port.
                for (auto& [position, in] : inputs)
                    if (in.port != nullptr)
                        in.port->stop();
                for (auto& [position, in] : inputs)
                    in.port.reset();
                for (auto& [position, out] : outputs)
                    out.reset();
            }

            // The port is declared after its listener and is therefore destroyed before it, which
            // also holds when an entry is erased.
            struct Input
            {
                std::unique_ptr<OpenPortPair::Listener> listener;
                std::unique_ptr<InputPort> port;
            };

            // The probe runs when the named pairs showed no pedal, even if another device answered
            // there. Its stop flag has no effect on the first stage, which asks its pairs
            // together.
            void run (bool stopAtPedal)
            {
                askEquallyNamedPairs();

                if (report.countPedals() == 0)
                    probe (stopAtPedal);

                // The result is an index into report.answers, or negative for none; searchAll uses
                // it to pick the ports to keep.
                report.found = choose != nullptr ? choose (report) : choosePedal();
            }

            // Moves the answer's open ports out of the search, so its destructor cannot close
            // them. The input's entry is erased because other loops use the listener of every
            // entry without a null check.
            void keep (const PortAnswer& answer, OpenPortPair& pair)
            {
                auto& in = inputs[answer.inputPosition];
                pair.listener = std::move (in.listener);
                pair.input = std::move (in.port);
                pair.output = std::move (outputs[answer.outputPosition]);
                inputs.erase (answer.inputPosition);
            }

        private:
            /** Where the service names both ports' devices, they must be one. */
            bool sameDevice (int inputPosition, int outputPosition) const
            {
                const auto& in = inputDevices[inputPosition];
                const auto& out = outputDevices[outputPosition];
                // Only a known difference rejects a pair: "A" with an empty text passes, "A" with
                // "B" does not.
                return in.isEmpty() || out.isEmpty() || in == out;
            }

            // One newly listed side is enough. Without a restart both sets are empty and no answer
            // counts as new.
            bool isNew (const PortAnswer& a) const
            {
                return newInputs.count (a.inputPosition) > 0 || newOutputs.count (a.outputPosition) > 0;
            }

            /** A newly listed pair first, then one in boot mode, then the order of answers. */
            int choosePedal() const
            {
                // Ranks run from 0 to 3, so 4 loses to any pedal, and -1 remains when there is
                // none.
                int best = -1, bestRank = 4;
                for (size_t k = 0; k < report.answers.size(); ++k)
                {
                    const auto& a = report.answers[k];
                    // New in boot mode gives 0, new and running 1, old in boot mode 2, old and
                    // running 3. The strict comparison below keeps the earlier of equals: ranks 3,
                    // 2, 2 choose index 1.
                    const int rank = (isNew (a) ? 0 : 2) + (a.kind == PortAnswer::Kind::pedalInBootMode ? 0 : 1);
                    if (a.isPedal() && rank < bestRank)
                    {
                        best = (int) k;
                        bestRank = rank;
                    }
                }
                return best;
            }

            // Opens a port at most once per search. The entry stays even when opening failed, so a
            // later call returns null at once instead of trying again.
            InputPort* openInput (int position)
            {
                auto found = inputs.find (position);
                if (found != inputs.end())
                    return found->second.port.get();

                auto& in = inputs[position];
                // Made before the port, which needs its address, and kept even if the port fails
                // to open, so every entry has a listener.
                in.listener = std::make_unique<OpenPortPair::Listener> (midiId, identityArrived);
                in.port = service.openInput (position, in.listener.get());
                if (in.port == nullptr)
                {
                    report.portsInUse.addIfNotAlreadyThere (inputNames[position]);
                }
                else
                {
                    in.port->start();
                    // Keeps the latest ready time over all started inputs. If one is ready at 120
                    // and the next at 150, requests wait until 150, since the reply may come in on
                    // either.
                    inputsReadyAt = std::max (inputsReadyAt, clock.now() + service.getInputStartMilliseconds());
                }
                return in.port.get();
            }

            // As with inputs, a failure is remembered as a null entry, and calling again for the
            // same position is cheap.
            OutputPort* openOutput (int position)
            {
                auto found = outputs.find (position);
                if (found != outputs.end())
                    return found->second.get();

                auto& out = outputs[position];
                out = service.openOutput (position);
                if (out == nullptr)
                    report.portsInUse.addIfNotAlreadyThere (outputNames[position]);
                return out.get();
            }

            // Must run before a request goes out, never between the request and its wait: it would
            // then discard the reply. It keeps a late reply to an earlier request from counting
            // for the next one.
            void forgetWhatCameBefore()
            {
                for (auto& [position, in] : inputs)
                    in.listener->take();
                identityArrived->reset();
            }

            // The output must already be open; callers filter out null ones. The remaining start
            // time is rounded up, because 0.2 ms cut to a whole number would be no sleep at all.
            void send (int outputPosition)
            {
                // A reply must not come back before every input delivers.
                if (const auto left = inputsReadyAt - clock.now(); left > 0.0)
                    clock.sleep ((int) std::ceil (left));
                auto& output = *outputs[outputPosition];
                // A refused request is only noted. The search goes on and treats the output like
                // one that stayed silent.
                if (! output.sendMessageNow (juce::MidiMessage (request.begin(), request.size(), 0.0)))
                    report.sendFailures.addIfNotAlreadyThere (quoted (outputNames[outputPosition]) + ": the identity request was not sent: " + output.describeLastFailure());
            }

            /** Waits out the window, or until the input (any, for -1) has heard the identity. */
            void waitForIdentity (int inputPosition)
            {
                const double end = clock.now() + identityWindowMs;
                // The event is shared by all inputs, so a wake-up may come from one that does not
                // matter here. The time left is then worked out anew: woken after 120 ms, it waits
                // at most another 180 and never restarts the window.
                for (double left = identityWindowMs; left > 0.0; left = end - clock.now())
                {
                    clock.wait (*identityArrived, left);
                    if (firstInputThatHeard (inputPosition) >= 0)
                        return;
                }
            }

            // Goes by position, so if several inputs heard the identity, the lowest one is
            // returned, not the fastest.
            int firstInputThatHeard (int onlyThisOne)
            {
                for (auto& [position, in] : inputs)
                    if ((onlyThisOne < 0 || position == onlyThisOne) && in.port != nullptr && in.listener->heardIdentity())
                        return position;
                return -1;
            }

            // An identity reply outranks any other SysEx on the same input. With neither, the
            // answer keeps its default kind and an empty reply text.
            PortAnswer answerFrom (int inputPosition, int outputPosition, const OpenPortPair::Listener::Heard& heard) const
            {
                PortAnswer a;
                a.name = inputNames[inputPosition];
                a.device = inputDevices[inputPosition].isNotEmpty() ? inputDevices[inputPosition] : outputDevices[outputPosition];
                a.inputPosition = inputPosition;
                a.outputPosition = outputPosition;
                if (heard.identityReplies > 0)
                {
                    // The mode is told from the input port's name, not from the reply's content.
                    a.kind = protocol::isBootPortName (a.name) ? PortAnswer::Kind::pedalInBootMode : PortAnswer::Kind::pedal;
                    a.firstReply = heard.firstIdentityReply;
                }
                else if (heard.firstOther.isNotEmpty())
                {
                    a.kind = PortAnswer::Kind::otherDevice;
                    a.firstReply = heard.firstOther;
                }
                return a;
            }

            /** Asks the outputs one at a time; the first whose request the
                input (any, for -1) answers, and answers again when asked once
                more, is the input's partner. */
            int findPartner (const std::vector<int>& outputPositions, int inputPosition, int& answeringInput)
            {
                // A silent output costs a full window, so eight silent ones take about 2.4
                // seconds.
                for (const auto o : outputPositions)
                {
                    // The Downloader's worker searches: asked to stop, it
                    // must not spend a window per output first.
                    if (juce::Thread::currentThreadShouldExit())
                        return -1;

                    forgetWhatCameBefore();
                    send (o);
                    waitForIdentity (inputPosition);
                    const int heard = firstInputThatHeard (inputPosition);
                    // A reply on an input of a known other device does not pair with this output;
                    // the next one is tried.
                    if (heard < 0 || ! sameDevice (heard, o))
                        continue;

                    // Asked again from a clean state, because the first reply may have been a late
                    // one to the previous output's request. Only an input that answers this output
                    // twice is accepted.
                    forgetWhatCameBefore();
                    send (o);
                    waitForIdentity (heard);
                    if (firstInputThatHeard (heard) == heard)
                    {
                        // Written on success only; the caller's value is untouched when no partner
                        // is found.
                        answeringInput = heard;
                        return o;
                    }
                }
                return -1;
            }

            void askEquallyNamedPairs()
            {
                // Each matching combination counts, in input order. Two inputs and two outputs all
                // named "P", with no device known, give (0,0), (0,1), (1,0) and (1,1), which are
                // sorted out further down.
                std::vector<std::pair<int, int>> pairs;
                for (int i = 0; i < inputNames.size(); ++i)
                    for (int o = 0; o < outputNames.size(); ++o)
                        if (inputNames[i] == outputNames[o] && sameDevice (i, o))
                            pairs.emplace_back (i, o);

                if (pairs.empty())
                    return;

                // Every input listens, so that a reply on an input of
                // another name shows that the probe must ask these outputs too.
                for (int i = 0; i < inputNames.size(); ++i)
                    openInput (i);
                // An output that occurs in several pairs is opened once; the later calls find its
                // entry.
                for (const auto& [i, o] : pairs)
                    openOutput (o);

                forgetWhatCameBefore();
                // An output shared by several pairs is entered once, so it gets a single request.
                // A pair with either port closed contributes nothing.
                for (const auto& [i, o] : pairs)
                    if (inputs[i].port != nullptr && outputs[o] != nullptr && std::find (asked.begin(), asked.end(), o) == asked.end())
                        asked.push_back (o);
                // Pairs run by input, so the outputs may be out of order here; sorting sends the
                // requests in list order.
                std::sort (asked.begin(), asked.end());
                if (asked.empty())
                    return;
                for (const auto o : asked)
                    send (o);

                // One window for all: the first pair in order wins, not the first to answer.
                clock.sleep (identityWindowMs);

                std::map<int, OpenPortPair::Listener::Heard> heard;
                for (auto& [position, in] : inputs)
                {
                    // Taken for every input, including those in no pair: a reply on one of those
                    // sets the flag that lets the probe ask these outputs again.
                    heard[position] = in.listener->take();
                    replyHeardInPairs = replyHeardInPairs || heard[position].identityReplies > 0;
                }

                std::set<int> settled; // inputs whose several same-named outputs the probe has sorted out
                for (const auto& [i, o] : pairs)
                {
                    if (inputs[i].port == nullptr || outputs[o] == nullptr || settled.count (i) > 0)
                        continue;

                    // The opened outputs that share this input's name and may be its device; the
                    // input's reply alone cannot tell which of them caused it.
                    std::vector<int> sameName;
                    for (const auto& [pi, po] : pairs)
                        if (pi == i && outputs[po] != nullptr)
                            sameName.push_back (po);

                    const auto answer = answerFrom (i, o, heard[i]);
                    // Nothing is ambiguous with a single output, or when no pedal answered, so the
                    // pair is reported as heard.
                    if (! answer.isPedal() || sameName.size() < 2)
                    {
                        report.answers.push_back (answer);
                        continue;
                    }

                    // Several outputs of the input's name (two units of one
                    // model, or a name cut short): only the one whose request
                    // this input answers is its partner.
                    settled.insert (i);
                    int answering = -1;
                    // If the pedal confirms none of them, partner is -1 and all of these outputs
                    // are reported as unanswered.
                    const int partner = findPartner (sameName, i, answering);
                    for (const auto po : sameName)
                    {
                        // The pedal is credited to its partner alone, so that it counts once. With
                        // outputs 0 and 1 and partner 1, pair 0 reports no answer and pair 1 the
                        // pedal.
                        auto a = po == partner ? answer : answerFrom (i, po, {});
                        // The copied answer was made for output o, which need not be the partner.
                        a.outputPosition = po;
                        report.answers.push_back (a);
                    }
                }
            }

            // Pairs ports by who answers whom, for systems that name a pedal's input and output
            // differently. With stopAtPedal it ends at the first pedal, otherwise it goes through
            // the remaining outputs.
            void probe (bool stopAtPedal)
            {
                if (outputNames.isEmpty())
                    return;

                for (int i = 0; i < inputNames.size(); ++i)
                    openInput (i);

                // Without an open input no reply could be heard, so no request is sent.
                if (firstOpenInput() < 0)
                    return;

                // The outputs asked with the equally named pairs are asked
                // again only when a reply came, on an input of another name.
                std::vector<int> candidates;
                // If output 0 was asked earlier and no identity came back on any input, only the
                // others are candidates; if one did come back, output 0 is asked again.
                for (int o = 0; o < outputNames.size(); ++o)
                    if ((replyHeardInPairs || std::find (asked.begin(), asked.end(), o) == asked.end()) && openOutput (o) != nullptr)
                        candidates.push_back (o);
                // Outputs listed since the restart go first, as the pedal is likeliest there;
                // within both groups the list order is kept.
                std::stable_partition (candidates.begin(), candidates.end(), [this] (int o) { return newOutputs.count (o) > 0; });

                while (! candidates.empty())
                {
                    int answering = -1;
                    const int partner = findPartner (candidates, -1, answering);
                    if (partner < 0)
                        return;

                    // findPartner has already confirmed the identity but does not return its
                    // bytes, so a count of one stands in and the reply text stays empty.
                    OpenPortPair::Listener::Heard replied;
                    replied.identityReplies = 1;
                    auto a = answerFrom (answering, partner, replied);
                    // Marks the pair as matched by its reply, which makes describe name both
                    // ports.
                    a.probedOutputName = outputNames[partner];
                    report.answers.push_back (a);

                    if (stopAtPedal)
                        return;

                    // Drops the partner and everything before it, which was asked without success.
                    // From 2, 5, 7 with partner 5, only 7 is left, so the loop always ends.
                    candidates.erase (candidates.begin(), std::find (candidates.begin(), candidates.end(), partner) + 1);
                }
            }

            // Serves as a test for whether any input is open at all; the position itself is not
            // used.
            int firstOpenInput()
            {
                for (auto& [position, in] : inputs)
                    if (in.port != nullptr)
                        return position;
                return -1;
            }

            MidiService& service;
            runtime::Clock& clock;
            const juce::uint16 midiId;
            const juce::Array<juce::uint8> request;
            // Filled while the search runs; it belongs to searchAll and outlives this object.
            PortSearchReport& report;
            std::set<int> newInputs, newOutputs;                 // positions listed since the pedal went away
            std::function<int (const PortSearchReport&)> choose; // the restarted pedal's rule, or null
            juce::StringArray inputNames, outputNames;
            juce::StringArray inputDevices, outputDevices; // by position; empty where the service says nothing
            double inputsReadyAt = 0.0;                    // clock time from which every started input delivers
            const std::shared_ptr<juce::WaitableEvent> identityArrived = std::make_shared<juce::WaitableEvent>();

            std::vector<int> asked;                             // outputs asked with the equally named pairs
            bool replyHeardInPairs = false;                     // the pedal's identity reply came while they were asked
            std::map<int, Input> inputs;                        // by position; a null port could not be opened
            std::map<int, std::unique_ptr<OutputPort>> outputs; // by position; null when it could not be opened
        };
    } // namespace

    //==============================================================================
    juce::String PortAnswer::describe() const
    {
        // One name is enough for an equally named pair, while a probed pair needs both.
        const auto who = probedOutputName.isEmpty()
                             ? name
                             : "input " + quoted (name) + " with output " + quoted (probedOutputName) + " (paired by the pedal's answer)";
        switch (kind)
        {
            case Kind::pedalInBootMode:
                return who + ": the pedal, in boot mode (ready to update)";
            case Kind::pedal:
                return who + ": the pedal, not in boot mode (start it in boot mode to update)";
            case Kind::otherDevice:
                return who + ": another device answered (" + firstReply + ")";
            case Kind::nothing:
                return who + ": no answer";
        }
        return who;
    }

    // Meant for a search without a pedal, as it does not look at found itself. A missing MIDI
    // system outranks busy ports. One busy port 'A' gives "Not found: MIDI port 'A' is in use by
    // another program; close that program to update".
    juce::String PortSearchReport::describeNotFound() const
    {
        if (noMidiSystem.isNotEmpty())
            return noMidiSystem;

        if (portsInUse.isEmpty())
            return "Not found";

        return "Not found: " + juce::String (portsInUse.size() == 1 ? "MIDI port " : "MIDI ports ")
               + joinedQuoted (portsInUse) + (portsInUse.size() == 1 ? " is" : " are")
               + " in use by another program; close that program to update";
    }

    // Independent of whether a pedal was found: one line per problem, and an empty list when there
    // was none.
    juce::StringArray PortSearchReport::describeProblems() const
    {
        juce::StringArray lines;
        if (noMidiSystem.isNotEmpty())
            lines.add (noMidiSystem);
        for (const auto& port : portsInUse)
            lines.add (port + ": cannot be opened (in use by another program?)");
        lines.addArray (sendFailures);
        return lines;
    }

    namespace
    {
        // Without a pair to keep, the listing: the probe asks every output.
        PortSearchReport searchAll (MidiService& service, runtime::Clock& clock, juce::uint16 midiId, protocol::RequestForm requestForm,
                                    OpenPortPair* keepPedalPair, const RestartSearch* restart)
        {
            // Declared before the search, which holds a reference to it.
            PortSearchReport report;
            report.noMidiSystem = service.getUnavailableReason();
            // Without a MIDI system no port is listed or opened, and the report carries just the
            // reason.
            if (report.noMidiSystem.isNotEmpty())
                return report;

            Search search (service, clock, midiId, requestForm, report, restart);
            search.run (keepPedalPair != nullptr);

            // Has to happen while search is alive; its destructor closes whatever was not moved
            // out by then.
            if (keepPedalPair != nullptr && report.found >= 0)
                search.keep (report.answers[(size_t) report.found], *keepPedalPair);

            return report;
        }
    } // namespace

    // Counts pedals in either mode; run relies on it to decide whether to probe.
    int PortSearchReport::countPedals() const
    {
        return (int) std::count_if (answers.begin(), answers.end(), [] (const PortAnswer& a) { return a.isPedal(); });
    }

    juce::String PortSearchReport::describePedalsFound (bool afterRestart) const
    {
        const int pedals = countPedals();
        // With a single pedal there is no choice to explain, and without a chosen one the index
        // found could not be used below.
        if (pedals < 2 || found < 0)
            return {};
        if (afterRestart)
            return juce::String (pedals) + " pedals found: reading back the one that restarted";

        const auto inBootMode = (int) std::count_if (answers.begin(), answers.end(), [] (const PortAnswer& a) { return a.kind == PortAnswer::Kind::pedalInBootMode; });
        const auto count = juce::String (pedals) + " pedals found";
        if (inBootMode == 0)
            return count + ", none in boot mode: start the one to update in boot mode";
        if (inBootMode == 1)
            return count + ": updating the one in boot mode";

        // The first in boot mode is updated. Said so the owner can check it
        // before the update: by its port's name where the names differ, else
        // by the order they were plugged in, which the lists follow.
        juce::StringArray bootNames;
        for (const auto& a : answers)
            if (a.kind == PortAnswer::Kind::pedalInBootMode)
                bootNames.addIfNotAlreadyThere (a.name);
        // The set drops repeated names, so its size equals the count only when all names differ.
        // "A" and "B" give 2 of 2 and the name is shown; "A" twice gives 1 of 2, where a name
        // would not tell them apart.
        const auto which = bootNames.size() == inBootMode ? quoted (answers[(size_t) found].name) : juce::String ("the one plugged in first");
        return juce::String (inBootMode) + " pedals in boot mode: " + which + " will be updated; unplug the "
               + (inBootMode == 2 ? "other" : "others") + " to be sure";
    }

    // Leaves the chosen pedal's ports open in keepPedalPair, which is not touched when none is
    // chosen. A null restart means an ordinary search with a fresh listing.
    PortSearchReport searchPorts (MidiService& service, runtime::Clock& clock, juce::uint16 midiId, protocol::RequestForm requestForm,
                                  OpenPortPair& keepPedalPair, const RestartSearch* restart)
    {
        return searchAll (service, clock, midiId, requestForm, &keepPedalPair, restart);
    }

    // Passing no pair makes the probe go on past the first pedal, and every port is closed again
    // before the report is returned.
    PortSearchReport surveyPorts (MidiService& service, runtime::Clock& clock, juce::uint16 midiId, protocol::RequestForm requestForm)
    {
        return searchAll (service, clock, midiId, requestForm, nullptr, nullptr);
    }
} // namespace midi
