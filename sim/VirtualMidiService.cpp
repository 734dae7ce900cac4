/*
 * Carries MIDI messages in memory between simulated devices and the host's open ports. Publishing
 * a device adds a pair of ports with a fresh id; listing the names records the ids in order, and
 * opening takes a position in the last such listing. Messages from a device go through the clock
 * and reach started inputs later, while messages to a device are handed over at once on the
 * sender's thread. Ports and scheduled messages refer to a pair by id, so once it is withdrawn
 * they find nothing, even if the same device is published again. The service's lock is released
 * before a device or callback is called and before waiting for one.
 */
#include "sim/VirtualMidiService.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace sim
{
    namespace
    {
        /** One device's hold on the service. Deliveries to the device hold
            deliveryLock, so that withdrawing waits for one under way. */
        struct DeviceLink
        {
            explicit DeviceLink (MidiDevice& d)
                : device (d) {}

            MidiDevice& device;
            // Recursive, so that a device may withdraw or republish its ports from inside its own
            // message handler without blocking itself.
            std::recursive_mutex deliveryLock;
            // Cleared on withdrawal. A sender that fetched the link just before must look at this
            // after taking deliveryLock, or it could call a device that has already been
            // withdrawn.
            bool connected = true; // guarded by deliveryLock
        };

        /** One open input. Callbacks run holding callbackLock, so that
            stopping and closing wait for one under way. */
        struct OpenInput
        {
            juce::MidiInputCallback* callback;
            // The id of the pair it was opened on. A republished device gets another id, so this
            // input stays silent until the host opens a new one.
            juce::uint64 pairId;
            juce::String name;
            bool started = false;   // guarded by the service's lock
            double deafUntil = 0.0; // clock time; guarded by the service's lock
            bool closed = false;    // guarded by the service's lock
            // Recursive, so that a callback may stop or close its own input.
            std::recursive_mutex callbackLock;
        };

        constexpr int chunkSize = 256;
    } // namespace

    struct VirtualMidiService::Core
    {
        struct Pair
        {
            // Counted up from 1 and not reused while the service lives, which leaves 0 free to
            // mean "no pair" in sendToHost.
            juce::uint64 id;
            std::shared_ptr<DeviceLink> link;
            juce::String inputName, outputName;
            double inputRefusedUntil = 0.0, outputRefusedUntil = 0.0; // clock times before which the port does not open
            int socket = 0;
        };

        enum class InputChange
        {
            start,
            stop,
            close
        };

        Core (SimClock& c, Options o)
            : clock (c)
            , options (o) {}

        // Open ports share the core and starting an input reads the clock, so the clock must
        // outlive the ports as well as the service.
        SimClock& clock;
        const Options options;

        // Not recursive. clock.now() is called with it held, so now() must not wait for work that
        // needs this lock.
        mutable std::mutex lock;
        std::vector<Pair> pairs;                               // guarded by lock, in order of publication
        std::vector<std::shared_ptr<OpenInput>> inputs;        // guarded by lock
        juce::uint64 nextId = 1;                               // guarded by lock
        juce::String unavailableReason;                        // guarded by lock
        double inputStartMilliseconds = 0.0;                   // guarded by lock
        // Entries stay after a withdrawal, so a device keeps its number through restarts.
        std::vector<MidiDevice*> sockets;                      // guarded by lock: each device's socket, from 1, by first publication
        // Positions given to the open calls index these, not the current pairs. After a listing of
        // A and B, withdrawing A leaves position 1 opening B, while position 0 opens nothing.
        std::vector<juce::uint64> listedInputs, listedOutputs; // the pairs of the listings last returned, guarded by lock
        std::vector<juce::uint64> outputsMovedToEnd;           // guarded by lock, in the order moved
        juce::StringArray portLog;                             // guarded by lock

        // Call with the lock held.
        void logPort (const juce::String& line)
        {
            if (options.logPorts)
                portLog.add (line);
        }

        /** The published pairs in the order the output list shows them. */
        std::vector<const Pair*> outputOrder() const
        {
            // The pointers point into pairs, so they hold only while the caller keeps the lock and
            // leaves pairs unchanged. With pairs 1, 2, 3 and 1 moved to the end, the order is 2,
            // 3, 1.
            std::vector<const Pair*> order;
            for (auto& p : pairs)
                if (std::find (outputsMovedToEnd.begin(), outputsMovedToEnd.end(), p.id) == outputsMovedToEnd.end())
                    order.push_back (&p);
            for (auto id : outputsMovedToEnd)
                if (auto* p = pairWithId (id))
                    order.push_back (p);
            return order;
        }

        int socketOf (MidiDevice& device)
        {
            const auto found = std::find (sockets.begin(), sockets.end(), &device);
            if (found != sockets.end())
                return (int) (found - sockets.begin()) + 1;
            sockets.push_back (&device);
            return (int) sockets.size();
        }

        /** The pair at this position of a listing, while it is published. */
        const Pair* listedPair (const std::vector<juce::uint64>& listing, int position) const
        {
            // A negative position, one past the end and one whose pair has been withdrawn since
            // the listing all give null.
            return juce::isPositiveAndBelow (position, (int) listing.size()) ? pairWithId (listing[(size_t) position]) : nullptr;
        }

        // The listing comes by reference from callers that do not hold the lock; it is read only
        // after the lock is taken here.
        juce::String deviceAt (const std::vector<juce::uint64>& listing, int position) const
        {
            const std::lock_guard<std::mutex> l (lock);
            const auto* pair = listedPair (listing, position);
            if (! options.deviceTexts || pair == nullptr)
                return {};
            return "socket " + juce::String (pair->socket);
        }

        const Pair* pairOf (MidiDevice& device) const
        {
            for (auto& p : pairs)
                if (&p.link->device == &device)
                    return &p;
            return nullptr;
        }

        const Pair* pairWithId (juce::uint64 id) const
        {
            for (auto& p : pairs)
                if (p.id == id)
                    return &p;
            return nullptr;
        }

        // Once a stop or close returns, no further callback begins for this input and none is
        // still running on another thread. Called from inside the input's own callback, it returns
        // without waiting for that callback.
        void change (OpenInput& input, InputChange what)
        {
            {
                // Must be released before the wait at the end: deliver holds callbackLock while it
                // takes this lock, so waiting with it held could deadlock.
                const std::lock_guard<std::mutex> l (lock);
                const bool start = what == InputChange::start;
                // Starting a running input again does not prolong its deaf time: with 50 ms, a
                // start at 1000 sets 1050, and another at 1020 leaves it there. A stop followed by
                // a start begins a new deaf time.
                if (start && ! input.started)
                    input.deafUntil = clock.now() + inputStartMilliseconds;
                input.started = start;
                logPort ((what == InputChange::start ? "start " : what == InputChange::stop ? "stop "
                                                                                            : "close in ")
                         + input.name);
                if (what == InputChange::close)
                {
                    input.closed = true;
                    // Drops the service's share only; the port being closed still holds the input,
                    // so callbackLock below remains valid.
                    inputs.erase (std::remove_if (inputs.begin(), inputs.end(), [&] (auto& i) { return i.get() == &input; }), inputs.end());
                }
            }

            // Waits for a callback under way on another thread.
            const std::lock_guard<std::recursive_mutex> wait (input.callbackLock);
        }

        // Runs as work scheduled on the clock. The receivers are copied under the lock and called
        // without it, so that a callback may use the service.
        void deliver (juce::uint64 pairId, const juce::MidiMessage& message)
        {
            std::vector<std::shared_ptr<OpenInput>> targets;
            {
                const std::lock_guard<std::mutex> l (lock);
                if (pairWithId (pairId) == nullptr)
                    return; // withdrawn while on its way
                for (auto& i : inputs)
                    if (i->pairId == pairId)
                        targets.push_back (i);
            }

            for (auto& input : targets)
            {
                const std::lock_guard<std::recursive_mutex> busy (input->callbackLock);
                {
                    const std::lock_guard<std::mutex> l (lock);
                    // Checked afresh for each input with callbackLock held, because an earlier
                    // callback in this loop or another thread may have stopped or closed it since
                    // the copy. A message that comes too early is dropped, not kept; one at
                    // exactly deafUntil passes.
                    if (input->closed || ! input->started || clock.now() < input->deafUntil)
                        continue;
                }

                if (options.partialSysexChunks && message.isSysEx())
                {
                    const auto* data = message.getRawData();
                    const int size = message.getRawDataSize();
                    // Partial pieces come first and the whole message follows. The remainder of at
                    // most 256 bytes is not sent as a piece: 600 bytes give pieces at offsets 0
                    // and 256, and a message of 256 bytes gives none.
                    for (int offset = 0; size - offset > chunkSize; offset += chunkSize)
                        input->callback->handlePartialSysexMessage (nullptr, data + offset, chunkSize, message.getTimeStamp());
                }

                // The source is null here and for the pieces, so a callback must not dereference
                // it.
                input->callback->handleIncomingMidiMessage (nullptr, message);
            }
        }
    };

    namespace
    {
        class VirtualInputPort final : public midi::InputPort
        {
        public:
            VirtualInputPort (std::shared_ptr<VirtualMidiService::Core> c, std::shared_ptr<OpenInput> i)
                : core (std::move (c))
                , input (std::move (i))
            {
            }

            // Blocks while a callback runs on another thread; afterwards the callback object is no
            // longer used by this input.
            ~VirtualInputPort() override { core->change (*input, VirtualMidiService::Core::InputChange::close); }

            juce::String getName() const override { return input->name; }
            void start() override { core->change (*input, VirtualMidiService::Core::InputChange::start); }
            void stop() override { core->change (*input, VirtualMidiService::Core::InputChange::stop); }

        private:
            std::shared_ptr<VirtualMidiService::Core> core;
            std::shared_ptr<OpenInput> input;
        };

        // Keeps the pair's id rather than the device, so after a restart of the device an old port
        // goes on reporting success but reaches nothing.
        class VirtualOutputPort final : public midi::OutputPort
        {
        public:
            VirtualOutputPort (std::shared_ptr<VirtualMidiService::Core> c, juce::uint64 id, juce::String portName)
                : core (std::move (c))
                , pairId (id)
                , name (std::move (portName))
            {
            }

            ~VirtualOutputPort() override
            {
                const std::lock_guard<std::mutex> l (core->lock);
                core->logPort ("close out " + name);
            }

            // Reports every message as handed on, as the framework's ALSA
            // output does: a device that has gone is seen in the lists.
            bool sendMessageNow (const juce::MidiMessage& message) override
            {
                std::shared_ptr<DeviceLink> link;
                {
                    const std::lock_guard<std::mutex> l (core->lock);
                    if (auto* pair = core->pairWithId (pairId))
                        link = pair->link;
                }

                if (link == nullptr)
                    return true; // the device has gone: the message goes nowhere

                // Held throughout the device's handler, which runs on the caller's thread; a
                // withdrawal from another thread waits here for it to finish.
                const std::lock_guard<std::recursive_mutex> l (link->deliveryLock);
                if (link->connected)
                {
                    auto stamped = message;
                    // Replaces the sender's time stamp with the clock's time, so that the device
                    // sees when the message arrived.
                    stamped.setTimeStamp (core->clock.now());
                    link->device.handleMessageFromHost (stamped);
                }
                return true;
            }

        private:
            std::shared_ptr<VirtualMidiService::Core> core;
            const juce::uint64 pairId;
            const juce::String name;
        };
    } // namespace

    //==============================================================================
    VirtualMidiService::VirtualMidiService (SimClock& clock)
        : VirtualMidiService (clock, Options {}) {}

    VirtualMidiService::VirtualMidiService (SimClock& clock, Options options)
        : core (std::make_shared<Core> (clock, options))
    {
    }

    // Ports may outlive the service, since they share the core. With the pairs gone, their sends
    // and any deliveries still scheduled find no pair, and disconnecting each link waits for a
    // handler still running.
    VirtualMidiService::~VirtualMidiService()
    {
        std::vector<std::shared_ptr<DeviceLink>> links;
        {
            const std::lock_guard<std::mutex> l (core->lock);
            for (auto& p : core->pairs)
                links.push_back (p.link);
            core->pairs.clear();
        }

        for (auto& link : links)
        {
            const std::lock_guard<std::recursive_mutex> l (link->deliveryLock);
            link->connected = false;
        }
    }

    juce::StringArray VirtualMidiService::getInputNames()
    {
        const std::lock_guard<std::mutex> l (core->lock);
        juce::StringArray names;
        core->listedInputs.clear();
        // Inputs follow the order of the pairs, whereas outputs may have been moved, so one
        // position in both lists need not mean the same device.
        for (auto& p : core->pairs)
        {
            names.add (p.inputName);
            core->listedInputs.push_back (p.id);
        }
        return names;
    }

    juce::StringArray VirtualMidiService::getOutputNames()
    {
        const std::lock_guard<std::mutex> l (core->lock);
        juce::StringArray names;
        core->listedOutputs.clear();
        for (auto* p : core->outputOrder())
        {
            names.add (p->outputName);
            core->listedOutputs.push_back (p->id);
        }
        return names;
    }

    std::unique_ptr<midi::InputPort> VirtualMidiService::openInput (int position, juce::MidiInputCallback* callback)
    {
        if (callback == nullptr)
            return nullptr;

        const std::lock_guard<std::mutex> l (core->lock);
        const auto* pair = core->listedPair (core->listedInputs, position);
        if (pair == nullptr)
            return nullptr;
        // Logged before the refusal check, so attempts on a busy port appear in the log too.
        core->logPort ("open in " + juce::String (position) + " " + pair->inputName);
        if (core->clock.now() < pair->inputRefusedUntil)
            return nullptr;

        // A new input is not started: it receives nothing until start() is called.
        auto input = std::make_shared<OpenInput>();
        input->callback = callback;
        input->pairId = pair->id;
        input->name = pair->inputName;
        core->inputs.push_back (input);
        return std::make_unique<VirtualInputPort> (core, input);
    }

    std::unique_ptr<midi::OutputPort> VirtualMidiService::openOutput (int position)
    {
        const std::lock_guard<std::mutex> l (core->lock);
        const auto* pair = core->listedPair (core->listedOutputs, position);
        if (pair == nullptr)
            return nullptr;
        core->logPort ("open out " + juce::String (position) + " " + pair->outputName);
        if (core->clock.now() < pair->outputRefusedUntil)
            return nullptr;

        return std::make_unique<VirtualOutputPort> (core, pair->id, pair->outputName);
    }

    juce::String VirtualMidiService::getUnavailableReason()
    {
        const std::lock_guard<std::mutex> l (core->lock);
        return core->unavailableReason;
    }

    void VirtualMidiService::setUnavailableReason (const juce::String& reason)
    {
        const std::lock_guard<std::mutex> l (core->lock);
        // Only stored for getUnavailableReason; listing and opening do not consult it.
        core->unavailableReason = reason;
    }

    int VirtualMidiService::getInputStartMilliseconds()
    {
        const std::lock_guard<std::mutex> l (core->lock);
        // Rounded up so that a caller waiting this many whole milliseconds does not fall short:
        // 50.2 becomes 51.
        return (int) std::ceil (core->inputStartMilliseconds);
    }

    void VirtualMidiService::startInputsLate (double milliseconds)
    {
        const std::lock_guard<std::mutex> l (core->lock);
        // Applies to later starts; an input already started keeps the deaf time it was given.
        core->inputStartMilliseconds = milliseconds;
    }

    void VirtualMidiService::refuseOpening (MidiDevice& device, double untilClockTime)
    {
        refuseOpening (device, Ports::both, untilClockTime);
    }

    // Affects only the pair published now, and a device without ports is passed over. Publishing
    // again resets both times to 0, so call this after each publishPorts. Ports already open keep
    // working.
    void VirtualMidiService::refuseOpening (MidiDevice& device, Ports ports, double untilClockTime)
    {
        const std::lock_guard<std::mutex> l (core->lock);
        for (auto& p : core->pairs)
        {
            if (&p.link->device != &device)
                continue;
            // Ports::both passes this test and the next, so it sets both times.
            if (ports != Ports::output)
                p.inputRefusedUntil = untilClockTime;
            if (ports != Ports::input)
                p.outputRefusedUntil = untilClockTime;
        }
    }

    void VirtualMidiService::moveOutputToEnd (MidiDevice& device)
    {
        const std::lock_guard<std::mutex> l (core->lock);
        if (auto* pair = core->pairOf (device))
        {
            auto& moved = core->outputsMovedToEnd;
            // Removing the id first keeps it in the list once: with 1 and 2 moved, moving 1 again
            // gives 2, 1. The move is forgotten when the pair is withdrawn.
            moved.erase (std::remove (moved.begin(), moved.end(), pair->id), moved.end());
            moved.push_back (pair->id);
        }
    }

    juce::StringArray VirtualMidiService::getPortLog() const
    {
        const std::lock_guard<std::mutex> l (core->lock);
        return core->portLog;
    }

    void VirtualMidiService::clearPortLog()
    {
        const std::lock_guard<std::mutex> l (core->lock);
        core->portLog.clear();
    }

    bool VirtualMidiService::publishPorts (MidiDevice& device, const juce::String& hostInputName, const juce::String& hostOutputName)
    {
        // Leaves at most one pair for each device. It must come before the lock below, which
        // withdrawPorts takes itself.
        withdrawPorts (device);

        const std::lock_guard<std::mutex> l (core->lock);
        const int socket = core->socketOf (device);
        auto place = core->pairs.end();
        // Goes in before the first pair with a higher socket: when socket 2 of 1, 2, 3 restarts,
        // the list is again 1, 2, 3. Without the option it goes last, giving 1, 3, 2.
        if (core->options.restartKeepsPlace)
            place = std::find_if (core->pairs.begin(), core->pairs.end(), [socket] (const Core::Pair& p) { return p.socket > socket; });
        core->pairs.insert (place, { core->nextId++, std::make_shared<DeviceLink> (device), hostInputName, hostOutputName, 0.0, 0.0, socket });
        return true;
    }

    // After this returns, no other thread is inside the device's handler through the old link and
    // none can enter it. Inputs opened on the pair stay open but get nothing more. Does nothing
    // for a device without ports.
    void VirtualMidiService::withdrawPorts (MidiDevice& device)
    {
        std::shared_ptr<DeviceLink> link;
        {
            const std::lock_guard<std::mutex> l (core->lock);
            if (auto* pair = core->pairOf (device))
            {
                link = pair->link;
                auto& moved = core->outputsMovedToEnd;
                // Has to come before the erase below, which leaves pair pointing at another
                // element or past the end.
                moved.erase (std::remove (moved.begin(), moved.end(), pair->id), moved.end());
                core->pairs.erase (core->pairs.begin() + (pair - core->pairs.data()));
            }
        }

        if (link != nullptr)
        {
            // Waits for a delivery to the device under way on another thread.
            const std::lock_guard<std::recursive_mutex> l (link->deliveryLock);
            link->connected = false;
        }
    }

    // Returns before the host gets the message. The pair is fixed now, so a message still on its
    // way when the device withdraws its ports is lost, even if the device is published again
    // before it is due.
    void VirtualMidiService::sendToHost (MidiDevice& device, const juce::MidiMessage& message)
    {
        juce::uint64 pairId = 0;
        {
            const std::lock_guard<std::mutex> l (core->lock);
            if (auto* pair = core->pairOf (device))
                pairId = pair->id;
        }

        if (pairId == 0)
            return; // no ports: the message goes nowhere

        // The stamp is the planned time of arrival, not of sending: sent at 1000 with a delay of 2
        // ms, it carries 1002.
        const double at = core->clock.now() + core->options.deliveryDelayMilliseconds;
        auto stamped = message;
        stamped.setTimeStamp (at);

        // Holds the core weakly, so that messages waiting in the clock do not keep it alive after
        // the service and its ports are gone.
        core->clock.schedule (at, [weak = std::weak_ptr<Core> (core), pairId, stamped] {
            if (auto c = weak.lock())
                c->deliver (pairId, stamped);
        });
    }

    juce::String VirtualMidiService::getInputDevice (int position)
    {
        return core->deviceAt (core->listedInputs, position);
    }

    juce::String VirtualMidiService::getOutputDevice (int position)
    {
        return core->deviceAt (core->listedOutputs, position);
    }

    int VirtualMidiService::getNumOpenInputs() const
    {
        const std::lock_guard<std::mutex> l (core->lock);
        // Counts inputs from opening to closing, whether started or not, including those whose
        // device has withdrawn its ports.
        return (int) core->inputs.size();
    }
} // namespace sim
