#pragma once

#include "midi/MidiService.h"
#include "sim/DevicePorts.h"
#include "sim/SimClock.h"

#include <memory>

namespace sim
{
    /** An in-process stand-in for the operating system's MIDI service, for
        machines without one and for tests: simulated devices publish and
        withdraw named port pairs at run time; the port layer lists, opens
        and uses them as it would real ports.

        - The lists hold the published names in order of publication; input
          and output names of a pair may differ; several devices may use the
          same names.
        - A message sent to an open output reaches its device at once, in the
          sender's thread. A port whose device has withdrawn its ports (or
          published them anew, as after a restart) leads nowhere: sends are
          dropped, and the input receives nothing more. Reopen by position:
          a position refers to the listing last returned, and a pair
          withdrawn since then does not open.
        - A device's messages reach every open, started input of its pair as
          actions of the clock, on the clock's thread, optionally after a
          delay; with partialSysexChunks a SysEx message is first handed over
          in 256-byte pieces to handlePartialSysexMessage (all but the last
          piece), then whole, as ALSA does for a USB device. The source
          pointer given to the callback is null. Time stamps, both ways, are
          the clock's milliseconds.
        - Once an input's stop() or destructor has returned, no callback
          reaches it (unless called from inside that very callback).
        - Each device is plugged into a socket of its own, numbered in the
          order of its first publication and kept across its restarts: both
          its ports name it as their device ("socket 1"), as a USB device's
          path does. Without deviceTexts the service names no device, as a
          system that gives nothing. With restartKeepsPlace the ports of a
          device that publishes anew take their old place in the lists
          (sorted by socket), as a USB pedal that gets its numbers back.

        Thread-safe: host and device calls may come from any thread. The
        clock must outlive the service; actions still queued in the clock
        after the service has gone do nothing.

        - Inputs may deliver nothing for a while after each start
          (startInputsLate), as inputs under Wine do; the service then says
          so (getInputStartMilliseconds), as a platform layer would.
        - A device's ports may refuse to open until a time of the clock
          (refuseOpening), as ports another program holds do on Windows'
          classic MIDI; the whole service may say there is no MIDI system
          (setUnavailableReason).
        - A device's output may be listed last (moveOutputToEnd), as where a
          system lists outputs in another order than inputs; with logPorts
          every open, start, stop and close is logged (getPortLog), for the
          port layer's tests.

        The one in-process MIDI service of the simulator build and of the tests.
    */
    class VirtualMidiService final : public midi::MidiService, public DevicePorts
    {
    public:
        struct Options
        {
            bool partialSysexChunks = false;
            double deliveryDelayMilliseconds = 0.0;
            bool deviceTexts = true;
            bool restartKeepsPlace = false;
            bool logPorts = false;
        };

        /** Which of a device's two ports. */
        enum class Ports
        {
            input,
            output,
            both
        };

        explicit VirtualMidiService (SimClock& clock);
        VirtualMidiService (SimClock& clock, Options options);
        ~VirtualMidiService() override;

        // The port layer's side.
        juce::StringArray getInputNames() override;
        juce::StringArray getOutputNames() override;
        std::unique_ptr<midi::InputPort> openInput (int position, juce::MidiInputCallback* callback) override;
        std::unique_ptr<midi::OutputPort> openOutput (int position) override;
        juce::String getUnavailableReason() override;
        /** As long as startInputsLate asks for. */
        int getInputStartMilliseconds() override;
        /** "socket N" of the pair's device; empty without deviceTexts. */
        juce::String getInputDevice (int position) override;
        juce::String getOutputDevice (int position) override;

        /** From now on the service says there is no MIDI system, for this
            reason (empty: there is one again). */
        void setUnavailableReason (const juce::String& reason);

        // The devices' side.
        bool publishPorts (MidiDevice& device, const juce::String& hostInputName, const juce::String& hostOutputName) override;
        void withdrawPorts (MidiDevice& device) override;
        void sendToHost (MidiDevice& device, const juce::MidiMessage& message) override;
        void refuseOpening (MidiDevice& device, double untilClockTime) override;
        void startInputsLate (double milliseconds) override;

        /** As refuseOpening, for one of the two ports. */
        void refuseOpening (MidiDevice& device, Ports ports, double untilClockTime);
        /** Lists the device's output after every other, until it publishes anew. */
        void moveOutputToEnd (MidiDevice& device);

        /** With logPorts, the port layer's calls in order: "open in 0 Pedal",
            "start Pedal", "stop Pedal", "close in Pedal", "open out 1 Pedal",
            "close out Pedal"; an open is logged also when refused. */
        juce::StringArray getPortLog() const;
        void clearPortLog();

        /** Inputs now open (started or not), for tests. */
        int getNumOpenInputs() const;

        struct Core;

    private:
        std::shared_ptr<Core> core;
    };
} // namespace sim
