#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace midi
{
    /** An open MIDI input port. Incoming messages reach the callback given
        when it was opened, on a thread of the service, between start and stop
        only. Destroying it closes the port; after the destructor returns no
        callback runs any more.
    */
    class InputPort
    {
    public:
        virtual ~InputPort() = default;
        virtual juce::String getName() const = 0;
        virtual void start() = 0;
        virtual void stop() = 0;
    };

    /** An open MIDI output port. Destroying it closes the port. */
    class OutputPort
    {
    public:
        virtual ~OutputPort() = default;
        /** Hands the message over and returns once the port is done with it:
            false when the port refused it or did not take it within its
            limit (the device may have gone). True means it was handed on,
            not that the device received it: a port may not know. */
        virtual bool sendMessageNow (const juce::MidiMessage& message) = 0;

        /** After a failed send: what went wrong, one line for the run's log. */
        virtual juce::String describeLastFailure() const { return {}; }
    };

    /** The operating system's MIDI service as the port layer sees it: lists
        of port names, and ports opened by their position in a list.

        A position refers to the listing the service last returned
        (getInputNames, getOutputNames); only those two calls replace it, so
        the port opened is the one its caller saw listed.

        Implemented over the ALSA sequencer and WinMM, and by a virtual
        service for the simulator and the tests; decorators derive from
        ForwardingMidiService. Called from the message thread and the
        Downloader's worker, never both at once.
    */
    class MidiService
    {
    public:
        virtual ~MidiService() = default;

        virtual juce::StringArray getInputNames() = 0;
        virtual juce::StringArray getOutputNames() = 0;

        /** Why there is no MIDI system to list ports from (one line: the
            cause and what the owner can do), or empty when there is one.
            Asked before each search: a system that comes up later is seen. */
        virtual juce::String getUnavailableReason() { return {}; }

        /** True while an input and an output of these names are listed.
            Asked often while an update runs, so a wrapper passes it on
            without a trace. */
        virtual bool areListed (const juce::String& inputName, const juce::String& outputName)
        {
            return getInputNames().contains (inputName) && getOutputNames().contains (outputName);
        }

        /** How long an input needs, once start() has returned, before it
            surely delivers what arrives: a reply to a request sent sooner
            could be lost. The ALSA sequencer's input needs none: opening
            subscribes the port in the kernel, which queues every event from
            then on, and start() enables the callback before it returns. */
        virtual int getInputStartMilliseconds() { return 0; }
        /** The service calls this (on the message thread, or on a thread of
            its own: it must only ask for a read) when the system says a
            device came or went, so that a watcher reads the lists sooner
            than its period; an empty function stops the calls, once any
            call under way has returned. Where the system sends no such
            notice it is never called. */
        virtual void setListChangePrompt (std::function<void()> /*prompt*/) {}
        /** For the run's log: which MIDI stack the system runs and what a
            listing of the ports costs, a line each; empty where there is
            nothing to say. Lists the ports once. */
        virtual juce::StringArray describeSystem() { return {}; }
        /** For the run's log: what the system reports of the port at this
            position (its driver and ids), or empty. */
        virtual juce::String describeInput (int /*position*/) { return {}; }
        virtual juce::String describeOutput (int /*position*/) { return {}; }

        /** Which device the port at this position belongs to, as the system
            says it (Linux: the sound card's USB path, or the sequencer
            client; Windows: the device interface path): ports of one device
            give the same text, two devices of one name give different
            texts, and a device keeps its text across its restart while it
            stays in its socket. Empty where the system gives nothing to tell
            devices apart. */
        virtual juce::String getInputDevice (int /*position*/) { return {}; }
        virtual juce::String getOutputDevice (int /*position*/) { return {}; }

        /** Null when the port cannot be opened. The callback is not owned. */
        virtual std::unique_ptr<InputPort> openInput (int position, juce::MidiInputCallback* callback) = 0;
        /** Null when the port cannot be opened. */
        virtual std::unique_ptr<OutputPort> openOutput (int position) = 0;
    };
} // namespace midi
