// The production port layer (midi::Midi over midi::AlsaSequencerService) against
// real ALSA sequencer ports, on the real clock. Runs inside the virtual
// machine (vm.sh), where the pedal simulator and the small helpers below are
// separate ALSA clients, as a USB pedal and other MIDI gear are.
//
//   fwvmtests --pedal=PATH [gtest options]   the tests
//   fwvmtests --echo NAME | --silent NAME     a device with one port pair NAME
//   fwvmtests --rawmidi-echo /dev/snd/midiCxDy  a device behind snd-virmidi
//   fwvmtests --rawmidi-record /dev/snd/midiCxDy FILE  one that keeps what it gets
//   fwvmtests --watch NAME                    prints how SysEx arrives on input NAME

#include "midi/native/AlsaSequencerService.h"
#include "midi/Midi.h"
#include "midi/Protocol.h"
#include "model/EmbeddedImage.h"
#include "model/Firmware.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace
{
    juce::String pedalProgram;
    juce::String selfProgram;

    std::atomic<bool> stopRequested { false };
    void requestStop (int) { stopRequested = true; }

    constexpr juce::uint16 pedalId = 0x0039;
    const juce::String oldVersion = "268578570";

    juce::String hex (const juce::uint8* data, int size)
    {
        return juce::String::toHexString (data, size, 1).toUpperCase();
    }

    bool isIdentityRequest (const juce::uint8* data, int size)
    {
        return size >= 8 && data[0] == 0xF0 && data[1] == 0x00 && data[2] == 0x6E && data[3] == 0x2A
               && data[4] == 0x00 && data[5] == 0x39 && data[6] == 0x00;
    }

    const juce::uint8 identityReply[] = { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x01, 0x01, 0xF7 };

    //==========================================================================
    // Helper devices, each its own process.

    /** A device on JUCE virtual ports named `name`: prints every message it
        receives; when `echo`, answers identity requests and sends every other
        SysEx message back unchanged. */
    int runPortsDevice (const juce::String& name, bool echo)
    {
        struct Device final : public juce::MidiInputCallback
        {
            void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& m) override
            {
                {
                    const std::lock_guard<std::mutex> l (printLock);
                    std::cout << "received " << hex (m.getRawData(), m.getRawDataSize()) << std::endl;
                }
                if (! echo || ! m.isSysEx())
                    return;
                if (isIdentityRequest (m.getRawData(), m.getRawDataSize()))
                    toHost->sendMessageNow (juce::MidiMessage (identityReply, (int) sizeof (identityReply)));
                else
                    toHost->sendMessageNow (m);
            }

            bool echo = false;
            std::mutex printLock;
            std::unique_ptr<juce::MidiOutput> toHost;
        };

        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        Device device;
        device.echo = echo;
        device.toHost = juce::MidiOutput::createNewDevice (name);
        auto fromHost = juce::MidiInput::createNewDevice (name, &device);
        if (device.toHost == nullptr || fromHost == nullptr)
        {
            std::cerr << "could not make the ports " << name << std::endl;
            return 1;
        }
        std::signal (SIGINT, requestStop);
        std::signal (SIGTERM, requestStop);
        fromHost->start();
        std::cout << "device running" << std::endl;
        while (! stopRequested)
            juce::Thread::sleep (20);
        fromHost->stop();
        return 0;
    }

    /** Watches the input port named `name` and prints how its SysEx messages
        arrive: "partial N" each time JUCE hands over the N bytes it has so
        far of an unfinished message, "complete N" for each whole message. */
    int runWatcher (const juce::String& name)
    {
        struct Watcher final : public juce::MidiInputCallback
        {
            void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& m) override
            {
                std::cout << "complete " << m.getRawDataSize() << std::endl;
            }

            void handlePartialSysexMessage (juce::MidiInput*, const juce::uint8*, int size, double) override
            {
                std::cout << "partial " << size << std::endl;
            }
        };

        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        Watcher watcher;
        std::unique_ptr<juce::MidiInput> input;
        for (auto& device : juce::MidiInput::getAvailableDevices())
            if (device.name == name)
                input = juce::MidiInput::openDevice (device.identifier, &watcher);
        if (input == nullptr)
        {
            std::cerr << "no input " << name << std::endl;
            return 1;
        }
        std::signal (SIGINT, requestStop);
        std::signal (SIGTERM, requestStop);
        input->start();
        std::cout << "device running" << std::endl;
        while (! stopRequested)
            juce::Thread::sleep (20);
        input->stop();
        return 0;
    }

    /** A device behind a snd-virmidi rawmidi device, as a USB MIDI device's
        firmware is behind its kernel driver: answers identity requests and
        sends every other SysEx message back unchanged, or, given a record
        file, appends it there instead. */
    int runRawmidiDevice (const char* path, const char* recordPath)
    {
        std::ofstream record;
        if (recordPath != nullptr)
            record.open (recordPath, std::ios::binary | std::ios::trunc);

        const int fd = ::open (path, O_RDWR | O_NONBLOCK);
        if (fd < 0)
        {
            std::perror (path);
            return 1;
        }
        std::signal (SIGINT, requestStop);
        std::signal (SIGTERM, requestStop);
        std::cout << "device running" << std::endl;

        auto writeAll = [fd] (const juce::uint8* data, size_t size) {
            while (size > 0)
            {
                const auto n = ::write (fd, data, size);
                if (n > 0)
                {
                    data += n;
                    size -= (size_t) n;
                }
                else
                {
                    pollfd p { fd, POLLOUT, 0 };
                    ::poll (&p, 1, 50);
                }
            }
        };

        std::vector<juce::uint8> message;
        while (! stopRequested)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 50) <= 0)
                continue;
            juce::uint8 buffer[1024];
            const auto n = ::read (fd, buffer, sizeof (buffer));
            for (ssize_t i = 0; i < n; ++i)
            {
                const auto b = buffer[i];
                if (b == 0xF0)
                    message.assign (1, b);
                else if (! message.empty())
                    message.push_back (b);

                if (b != 0xF7 || message.empty())
                    continue;
                if (isIdentityRequest (message.data(), (int) message.size()))
                    writeAll (identityReply, sizeof (identityReply));
                else if (record.is_open())
                    record.write (reinterpret_cast<const char*> (message.data()), (std::streamsize) message.size()).flush();
                else
                    writeAll (message.data(), message.size());
                message.clear();
            }
        }
        ::close (fd);
        return 0;
    }

    //==========================================================================

    /** A program run as a child process, its output and errors going to
        one file. */
    class Child
    {
    public:
        Child (const juce::String& program, const juce::StringArray& arguments)
            : process (program, arguments, std::nullopt, { log.getFile(), log.getFile() })
        {
        }

        ~Child() { stop(); }

        juce::String output() const { return log.getFile().loadFileAsString(); }

        /** Waits (real time) until the output holds the text. */
        bool waitFor (const juce::String& text, int milliseconds = 30000)
        {
            for (int waited = 0; waited < milliseconds; waited += 20)
            {
                if (output().contains (text))
                    return true;
                juce::Thread::sleep (20);
            }
            return false;
        }

        /** Interrupts it as Ctrl-C does and waits for its end (20 s, then
            it is killed); its output. */
        juce::String stop()
        {
            process.interrupt();
            process.waitForExit (20000);
            return output();
        }

    private:
        juce::TemporaryFile log { ".log" };
        testing_support::Process process;
    };

    std::unique_ptr<Child> startPedal (const juce::String& scenario, const juce::String& timeScale = "1")
    {
        auto pedal = std::make_unique<Child> (pedalProgram, juce::StringArray { "--scenario", scenario, "--time-scale", timeScale });
        EXPECT_TRUE (pedal->waitFor ("pedal running")) << pedal->output();
        return pedal;
    }

    std::unique_ptr<Child> startDevice (const char* role, const juce::String& name, const juce::String& more = {})
    {
        juce::StringArray args { role, name };
        if (more.isNotEmpty())
            args.add (more);
        auto device = std::make_unique<Child> (selfProgram, args);
        EXPECT_TRUE (device->waitFor ("device running")) << device->output();
        return device;
    }

    /** A data message as the firmware image carries them: 599 bytes. */
    juce::Array<juce::uint8> dataMessage599()
    {
        juce::Array<juce::uint8> m { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x52, 0x00 };
        for (int i = 0; i < 590; ++i)
            m.add ((juce::uint8) ((i * 37 + 11) % 128));
        m.add (0xF7);
        return m;
    }

    juce::Array<juce::uint8> sysexData (const juce::Array<juce::uint8>& message)
    {
        juce::Array<juce::uint8> data (message.getRawDataPointer() + 1, message.size() - 2);
        return data;
    }

    class ProductionPortLayer : public ::testing::Test
    {
    protected:
        /** Opens the ports for the pedal's id; the time it took, in ms, or -1. */
        double open()
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            if (! midi.openMidiDevice (pedalId))
                return -1;
            return juce::Time::getMillisecondCounterHiRes() - start;
        }

        juce::String deviceName()
        {
            juce::String name;
            midi.getDeviceName (name);
            return name;
        }

        /** The version the open pedal reports, asked as the Downloader asks. */
        juce::String readVersion()
        {
            juce::Array<juce::uint8> reply;
            if (! midi.sendAndReceive (midi::protocol::versionRequestData (midi.getMidiIdHigh(), midi.getMidiIdLow(), midi::protocol::RequestForm::shortForm), reply, 20))
                return "no reply";
            return midi::protocol::versionText (reply, true).value_or ("unreadable reply");
        }

        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        runtime::RealClock clock;
        midi::AlsaSequencerService service { midi::systemAlsa(), clock };
        midi::Midi midi { service, clock };
    };

    TEST_F (ProductionPortLayer, finds_the_pedal_behind_a_silent_client_with_equally_named_ports_and_reads_its_version)
    {
        // Started first, so its ports are listed first: every pair is asked
        // at once (300 ms). The sequencer names each port's client, so the
        // pedal's input is paired with its own client's output alone: no
        // output of another client is asked on its own (the silent one hears
        // one request, not two; time under emulation proves nothing here).
        auto silent = startDevice ("--silent", "Halden55 boot");
        auto pedal = startPedal ("healthy");

        const auto took = open();
        ASSERT_GE (took, 0.0) << "not found; inputs: " << service.getInputNames().joinIntoString (", ").toStdString();
        EXPECT_EQ (deviceName(), "Halden55 boot");
        EXPECT_GE (took, 300.0);
        EXPECT_EQ (readVersion(), oldVersion);

        const auto heard = silent->stop();
        EXPECT_EQ (heard.fromFirstOccurrenceOf ("device running", false, false).trim(),
                   "received F0 00 6E 2A 00 39 00 F7")
            << heard;
    }

    TEST_F (ProductionPortLayer, pairs_ports_of_different_names_by_the_pedals_answer_and_not_the_synth_listed_first)
    {
        // Windows MIDI Services' names: input "Halden55 boot _ MIDI IN",
        // output "Halden55 boot", a silent synth so named before it.
        auto pedal = startPedal ("names-windows-new");

        const auto took = open();
        ASSERT_GE (took, 0.0) << "not found; inputs: " << service.getInputNames().joinIntoString (", ").toStdString()
                              << "; outputs: " << service.getOutputNames().joinIntoString (", ").toStdString();
        EXPECT_EQ (deviceName(), "Halden55 boot _ MIDI IN");
        EXPECT_EQ (readVersion(), oldVersion);
        EXPECT_TRUE (midi.isDeviceListed());

        // Asked on its output by the probe, then once more to be sure.
        const auto said = pedal->stop();
        int identityRequests = 0;
        for (const auto& line : juce::StringArray::fromLines (said))
            identityRequests += line.endsWith ("identity request answered") ? 1 : 0;
        EXPECT_EQ (identityRequests, 2) << said;
    }

    TEST_F (ProductionPortLayer, does_not_take_a_pedal_whose_identity_reply_comes_400_ms_late)
    {
        auto pedal = startPedal ("identity-after-400ms");

        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (midi.openMidiDevice (pedalId));
        EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 300.0);
        EXPECT_EQ (deviceName(), "");

        EXPECT_TRUE (pedal->waitFor ("identity request answered", 5000)) << pedal->output();
    }

    TEST_F (ProductionPortLayer, carries_a_599_byte_sysex_intact_both_ways)
    {
        auto echo = startDevice ("--echo", "fwvm echo");
        ASSERT_GE (open(), 0.0);
        ASSERT_EQ (deviceName(), "fwvm echo");

        const auto message = dataMessage599();
        for (int round = 0; round < 5; ++round)
        {
            juce::Array<juce::uint8> reply;
            ASSERT_TRUE (midi.sendAndReceive (message, reply, 20)) << "round " << round;
            EXPECT_EQ (reply, sysexData (message)) << "round " << round << ": " << reply.size() << " bytes back";
        }
    }

    TEST_F (ProductionPortLayer, opens_the_pedal_again_after_its_ports_vanished_and_came_back)
    {
        auto pedal = startPedal ("healthy");
        ASSERT_GE (open(), 0.0);
        EXPECT_EQ (deviceName(), "Halden55 boot");

        // As the Downloader does after the transfer: close, then the pedal
        // restarts (its ports vanish and come back under their normal name).
        midi.closeMidiDevice();
        pedal->stop();
        EXPECT_FALSE (service.getInputNames().contains ("Halden55 boot"));
        EXPECT_FALSE (midi.openMidiDevice (pedalId));

        pedal = startPedal ("not-in-boot-mode");
        ASSERT_GE (open(), 0.0);
        EXPECT_EQ (deviceName(), "Halden55");
        EXPECT_EQ (readVersion(), oldVersion);
    }

    TEST_F (ProductionPortLayer, updates_the_pedal_in_boot_mode_beside_another_of_its_model_and_reads_back_the_one_that_restarted)
    {
        // Two pedals, two programs, so two sequencer clients: the one started
        // normally is listed first. The updated pedal's waits at a tenth: the
        // erase takes 1.5 s, a write 6 ms.
        auto other = startPedal ("not-in-boot-mode");
        auto pedal = startPedal ("healthy", "0.1");
        ASSERT_GE (open(), 0.0) << "not found; inputs: " << service.getInputNames().joinIntoString (", ").toStdString();
        EXPECT_EQ (deviceName(), "Halden55 boot");
        EXPECT_EQ (midi.describePedalsFound(), "2 pedals found: updating the one in boot mode");

        // The image as the Downloader sends it, at a faster pace.
        int messages = 0;
        for (const auto& message : model::messagesOf (FirmwareClass()))
        {
            ASSERT_TRUE (midi.sendSysEx (message));
            clock.sleep (++messages == 1 ? 2500 : 30);
        }

        // The updated pedal restarts under the other one's name, on its own
        // client: that client's pair is read back, never the other pedal's.
        midi.closeMidiDevice();
        ASSERT_TRUE (pedal->waitFor ("ports down")) << pedal->output();
        auto found = midi::MidiIf::Restart::notBack;
        for (int tries = 0; tries < 60 && found == midi::MidiIf::Restart::notBack; ++tries)
            if ((found = midi.reopenRestartedDevice (pedalId)) == midi::MidiIf::Restart::notBack)
                clock.sleep (250);
        ASSERT_TRUE (found == midi::MidiIf::Restart::back) << pedal->output();
        EXPECT_EQ (deviceName(), "Halden55");
        EXPECT_EQ (readVersion(), juce::String ("268578817"));

        const auto record = pedal->stop();
        EXPECT_TRUE (record.contains ("); mode normal, version 268578817, image intact, 515 data messages written, 0 lost, 1 restarts"))
            << record;
        // The other pedal was asked who it is, and nothing else.
        const auto otherRecord = other->stop();
        const auto otherCommands = otherRecord.fromFirstOccurrenceOf ("(by command:", false, false).upToFirstOccurrenceOf (")", false, false);
        EXPECT_TRUE (otherCommands.trim().startsWith ("00 x")) << otherRecord;
        for (const char* command : { " 03 x", " 51 x", " 52 x" })
            EXPECT_FALSE (otherCommands.contains (command)) << command << " in " << otherRecord;
    }

    TEST_F (ProductionPortLayer, prompts_a_list_read_when_another_programs_port_appears_and_when_it_goes)
    {
        // As the watch does: the lists are read when prompted.
        const juce::String name ("fwvm late");
        std::atomic<int> prompts { 0 };
        bool listedAtAPrompt = false, goneAtAPrompt = false;
        service.setListChangePrompt ([&] {
            ++prompts;
            const bool listed = service.getInputNames().contains (name);
            listedAtAPrompt = listedAtAPrompt || listed;
            goneAtAPrompt = goneAtAPrompt || (listedAtAPrompt && ! listed);
        });
        ASSERT_FALSE (service.getInputNames().contains (name));

        const auto pumpUntil = [] (const std::function<bool()>& done) {
            for (int waited = 0; waited < 10000 && ! done(); waited += 20)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            return done();
        };

        auto device = startDevice ("--echo", name);
        const auto appeared = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (pumpUntil ([&] { return listedAtAPrompt; })) << prompts.load() << " prompts";
        std::cout << "prompted with the port listed " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - appeared)
                  << " ms after the device said it runs" << std::endl;

        device->stop();
        EXPECT_TRUE (pumpUntil ([&] { return goneAtAPrompt; })) << prompts.load() << " prompts";
        service.setListChangePrompt ({});
    }

    /** The same transfer through snd-virmidi, whose kernel client hands SysEx
        on in events of at most 256 bytes, as a USB MIDI driver does. */
    class ThroughVirmidi : public ProductionPortLayer
    {
    protected:
        void SetUp() override
        {
            if (! juce::File (rawmidi).exists())
                GTEST_SKIP() << "no snd-virmidi device (" << rawmidi << ")";
        }

        const char* rawmidi = "/dev/snd/midiC0D0";
    };

    TEST_F (ThroughVirmidi, carries_a_599_byte_sysex_split_into_256_byte_events_intact_both_ways)
    {
        auto echo = startDevice ("--rawmidi-echo", rawmidi);
        ASSERT_GE (open(), 0.0) << "not found; inputs: " << service.getInputNames().joinIntoString (", ").toStdString();
        ASSERT_TRUE (deviceName().startsWith ("VirMIDI")) << deviceName();

        // Another client watches the same port, to see the splitting. (A
        // second input on that port in this process would not do: JUCE then
        // mixes the two inputs' partial messages.)
        auto watcher = startDevice ("--watch", deviceName());

        const auto message = dataMessage599();
        for (int round = 0; round < 5; ++round)
        {
            juce::Array<juce::uint8> reply;
            ASSERT_TRUE (midi.sendAndReceive (message, reply, 20)) << "round " << round;
            EXPECT_EQ (reply, sysexData (message)) << "round " << round << ": " << reply.size() << " bytes back";
        }
        const auto watched = watcher->stop();
        EXPECT_EQ (watched.fromFirstOccurrenceOf ("device running", false, false).trim(),
                   juce::String::repeatedString ("partial 256\npartial 512\ncomplete 599\n", 5).trim())
            << watched;
    }
    TEST_F (ThroughVirmidi, carries_the_whole_firmware_image_to_the_device_intact)
    {
        const auto recordFile = juce::File::createTempFile (".syx");
        auto device = startDevice ("--rawmidi-record", rawmidi, recordFile.getFullPathName());
        ASSERT_GE (open(), 0.0);

        // Message by message, as the Downloader sends them, at a faster pace.
        int messages = 0;
        for (const auto& message : model::messagesOf (FirmwareClass()))
        {
            ASSERT_TRUE (midi.sendSysEx (message));
            ++messages;
            clock.sleep (20);
        }
        EXPECT_EQ (messages, 517);

        for (int waited = 0; waited < 20000 && recordFile.getSize() < model::embedded::imageSize; waited += 50)
            clock.sleep (50);
        juce::MemoryBlock received;
        recordFile.loadFileAsData (received);
        recordFile.deleteFile();
        ASSERT_EQ ((int) received.getSize(), model::embedded::imageSize);
        EXPECT_EQ (received, juce::MemoryBlock (model::embedded::imageBytes, (size_t) model::embedded::imageSize));
    }
    /** A kernel rawmidi device behind the sequencer's kernel client
        (snd-seq-midi), as a USB MIDI device is: the serial MIDI port of
        vm.sh --serial-midi. The kernel client opens the rawmidi device only
        when a port subscribes to it. */
    class ThroughSerialMidi : public ProductionPortLayer
    {
    protected:
        void SetUp() override
        {
            if (! service.getInputNames().contains (portName))
                GTEST_SKIP() << "no serial MIDI port (vm.sh --serial-midi)";
        }

        const juce::String portName { "Serial MIDI 1" };
        const char* rawmidi = "/dev/snd/midiC0D0";
    };

    TEST_F (ThroughSerialMidi, says_a_kernel_devices_port_is_in_use_while_another_program_holds_its_rawmidi_device)
    {
        {
            // Another program opens the device itself, as a DAW may: the
            // sequencer refuses our subscriptions.
            auto holder = startDevice ("--rawmidi-echo", rawmidi);
            EXPECT_FALSE (midi.openMidiDevice (pedalId));
            EXPECT_TRUE (midi.metPortInUse());
            EXPECT_EQ (midi.describeNotFound(),
                       "Not found: MIDI port 'Serial MIDI 1' is in use by another program; close that program to update");
        }

        // Let go: the port opens (and nothing answers on the serial line).
        EXPECT_FALSE (midi.openMidiDevice (pedalId));
        EXPECT_FALSE (midi.metPortInUse());
        EXPECT_EQ (midi.describeNotFound(), "Not found");
    }
} // namespace

int main (int argc, char* argv[])
{
    // A helper device: its role, then its port, device or file names.
    {
        const juce::ArgumentList helper (argc, argv);
        const auto role = helper.size() > 0 ? helper[0].text : juce::String();
        const auto takes = [&] (const char* name, int values) { return role == name && helper.size() == 1 + values; };

        if (takes ("--echo", 1) || takes ("--silent", 1))
            return runPortsDevice (helper[1].text, role == "--echo");
        if (takes ("--watch", 1))
            return runWatcher (helper[1].text);
        if (takes ("--rawmidi-echo", 1))
            return runRawmidiDevice (helper[1].text.toRawUTF8(), nullptr);
        if (takes ("--rawmidi-record", 2))
            return runRawmidiDevice (helper[1].text.toRawUTF8(), helper[2].text.toRawUTF8());
    }

    ::testing::InitGoogleTest (&argc, argv);
    pedalProgram = juce::ArgumentList (argc, argv).getValueForOption ("--pedal");
    selfProgram = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    if (pedalProgram.isEmpty())
    {
        std::cerr << "usage: fwvmtests --pedal=PATH-TO-fwupdater-pedal [gtest options]\n";
        return 2;
    }
    return RUN_ALL_TESTS();
}
