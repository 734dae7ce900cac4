/*
 * Lists the system's MIDI ports through JUCE, opens them by position and, on Linux, tells why the
 * sequencer cannot be reached. Listing names also stores the devices they came from, and opening
 * looks its position up in that stored list, so a listing has to come first. An opened port is a
 * wrapper that owns the JUCE device, which goes when the wrapper is destroyed. One mutex guards
 * both stored lists.
 */
#include "midi/JuceMidiService.h"

#if JUCE_LINUX
 #include <alsa/asoundlib.h>
 #include <cerrno>
#endif

namespace midi
{
    namespace
    {
        // Keeps the order and any duplicates, so that a name's index is also the position
        // openInput and openOutput take.
        juce::StringArray namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
        {
            juce::StringArray names;
            for (const auto& d : devices)
                names.add (d.name);
            return names;
        }

        class JuceInputPort final : public InputPort
        {
        public:
            explicit JuceInputPort (std::unique_ptr<juce::MidiInput> in) : input (std::move (in)) {}
            juce::String getName() const override { return input->getName(); }
            void start() override { input->start(); }
            void stop() override { input->stop(); }

        private:
            std::unique_ptr<juce::MidiInput> input;
        };

        class JuceOutputPort final : public OutputPort
        {
        public:
            explicit JuceOutputPort (std::unique_ptr<juce::MidiOutput> out) : output (std::move (out)) {}
            // The framework's send reports nothing: every message counts as handed on.
            bool sendMessageNow (const juce::MidiMessage& message) override
            {
                output->sendMessageNow (message);
                return true;
            }

        private:
            std::unique_ptr<juce::MidiOutput> output;
        };
    } // namespace

    namespace
    {
       #if JUCE_LINUX
        void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}
       #endif
    } // namespace

    JuceMidiService::JuceMidiService()
    {
       #if JUCE_LINUX
        snd_lib_error_set_handler (ignoreAlsaError);
       #endif
    }

    juce::String JuceMidiService::getUnavailableReason()
    {
       #if JUCE_LINUX
        // Opened and closed again: the framework keeps its own client, and a
        // sequencer loaded later is found at the next search.
        snd_seq_t* sequencer = nullptr;
        const int error = snd_seq_open (&sequencer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (error >= 0)
        {
            snd_seq_close (sequencer);
            return {};
        }

        // ALSA returns errno values negated: a refusal for lack of rights is told apart here,
        // while any other failure, such as -ENOENT, gets the modprobe hint below.
        if (error == -EACCES || error == -EPERM)
            return "No MIDI system: this user may not use the ALSA sequencer (/dev/snd/seq); run 'sudo usermod -aG audio $USER', then log out and in again";

        return "No MIDI system: the ALSA sequencer cannot be opened; load it with 'sudo modprobe snd-seq'";
       #else
        return {};
       #endif
    }

    juce::StringArray JuceMidiService::getInputNames()
    {
        const auto devices = juce::MidiInput::getAvailableDevices();
        // Taken only after the system has been asked, so the lock is held for the copy and not for
        // the enumeration.
        const std::lock_guard<std::mutex> l (listingLock);
        inputs = devices;
        return namesOf (devices);
    }

    juce::StringArray JuceMidiService::getOutputNames()
    {
        const auto devices = juce::MidiOutput::getAvailableDevices();
        const std::lock_guard<std::mutex> l (listingLock);
        outputs = devices;
        return namesOf (devices);
    }

    std::unique_ptr<InputPort> JuceMidiService::openInput (int position, juce::MidiInputCallback* callback)
    {
        // A copy made under the lock: a listing meanwhile can replace inputs without changing the
        // list this call indexes, and the device is opened with the lock free.
        const auto devices = [this]
        {
            const std::lock_guard<std::mutex> l (listingLock);
            return inputs;
        }();
        // Before the first listing the list is empty, so even position 0 gives null.
        if (! juce::isPositiveAndBelow (position, devices.size()))
            return nullptr;

        // Opened by identifier, not by index: ports that came or went since the listing do not
        // shift the choice to another device.
        if (auto in = juce::MidiInput::openDevice (devices[position].identifier, callback))
            return std::make_unique<JuceInputPort> (std::move (in));
        return nullptr;
    }

    std::unique_ptr<OutputPort> JuceMidiService::openOutput (int position)
    {
        const auto devices = [this]
        {
            const std::lock_guard<std::mutex> l (listingLock);
            return outputs;
        }();
        if (! juce::isPositiveAndBelow (position, devices.size()))
            return nullptr;

        // As with inputs, a device that cannot be opened gives null, so a wrapper always holds an
        // output to send to.
        if (auto out = juce::MidiOutput::openDevice (devices[position].identifier))
            return std::make_unique<JuceOutputPort> (std::move (out));
        return nullptr;
    }
} // namespace midi
