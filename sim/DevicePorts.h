#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace sim
{
    /** A simulated MIDI device, as the MIDI service it is plugged into sees
        it. handleMessageFromHost is called in the thread of whoever sent the
        message, one message at a time per device; it must not block.
    */
    class MidiDevice
    {
    public:
        virtual ~MidiDevice() = default;
        virtual void handleMessageFromHost (const juce::MidiMessage& message) = 0;
    };

    /** Where a simulated device shows its ports: the in-process virtual MIDI
        service, or the platform's own MIDI service through virtual ports.
        The device side of a MIDI service, so that one simulated pedal runs
        over either.

        Callable from any thread, but not from inside handleMessageFromHost.
    */
    class DevicePorts
    {
    public:
        virtual ~DevicePorts() = default;

        /** Shows one port pair for the device: the host sees an input named
            hostInputName (what the device sends) and an output named
            hostOutputName (what reaches the device). A device has at most one
            pair; publishing again replaces it. False when the ports cannot
            be made. */
        virtual bool publishPorts (MidiDevice& device, const juce::String& hostInputName, const juce::String& hostOutputName) = 0;

        /** Takes the device's ports away, as a restarting USB device does.
            After it returns no message reaches the device any more. */
        virtual void withdrawPorts (MidiDevice& device) = 0;

        /** Sends a message from the device to the host; it goes nowhere while
            the device has no ports. */
        virtual void sendToHost (MidiDevice& device, const juce::MidiMessage& message) = 0;

        /** The host cannot open the device's ports until the given time of
            the clock, as while another program holds them on Windows'
            classic MIDI. A MIDI service whose ports any number of programs
            may open (ALSA) cannot show it, and ignores it. */
        virtual void refuseOpening (MidiDevice& /*device*/, double /*untilClockTime*/) {}

        /** Every input the host starts from now on delivers nothing for
            this long after its start, as a slow platform's inputs do. A
            service whose inputs deliver from their start (ALSA) ignores it. */
        virtual void startInputsLate (double /*milliseconds*/) {}
    };
} // namespace sim
