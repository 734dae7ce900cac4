// The simulated pedal on the virtual MIDI service: what it answers, the
// update it takes, and each scenario. In fwtests, on the driven clock.

#include <gtest/gtest.h>

#include "support/ManualClock.h"
#include "sim/SimulatedPedal.h"
#include "sim/VirtualMidiService.h"
#include "support/PedalImage.h"

#include <mutex>

namespace
{
    using testing_support::Bytes;
    using Mode = sim::SimulatedPedal::Mode;

    // The bytes 0xF0 and 0xF7 frame a SysEx message. In between come three maker bytes, two bytes
    // of MIDI id and, at index 6, the command: 0x00 asks for the identity, 0x03 for the version.
    const Bytes identityRequest { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x00, 0xF7 };
    const Bytes versionRequest { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x03, 0xF7 };
    // The byte after the command 0x01 tells the mode: 0x01 here for boot mode, 0x00 in the normal
    // mode's reply further down.
    const Bytes bootIdentityReply { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x01, 0x01, 0xF7 };
    // The last four bytes before 0xF7 are the version, lowest byte first: 01 30 02 10 reads as
    // 0x10023001.
    const Bytes newVersionReply { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x04, 0x00, 0x01, 0x30, 0x02, 0x10, 0xF7 }; // 268578817
    const Bytes oldVersionReply { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x04, 0x00, 0x0A, 0x2F, 0x02, 0x10, 0xF7 }; // 268578570

    /** The host's end: what the pedal sends, with the time it arrives. */
    struct HostInput final : public juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& m) override
        {
            // Held here and in take(), so that a message delivered from another thread is neither
            // torn nor dropped between the copy and the clearing.
            const std::lock_guard<std::mutex> l (lock);
            received.push_back ({ m.getTimeStamp(), Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize()) });
        }

        std::vector<std::pair<double, Bytes>> take()
        {
            const std::lock_guard<std::mutex> l (lock);
            // Leaves the list empty, so each call returns just what arrived since the one before.
            return std::exchange (received, {});
        }

        std::mutex lock;
        std::vector<std::pair<double, Bytes>> received;
    };

    /** A transfer as a list of messages, each with the pause after it. */
    using Plan = std::vector<std::pair<Bytes, double>>;

    // Keeps clear of the pedal's two busy times: 20000 ms after the first message covers the 15000
    // ms erase, and 125 ms after each other message covers the 60 ms flash write. The last message
    // gets its pause too, which callers must count in when they time the restart.
    Plan wellPaced (const std::vector<Bytes>& image)
    {
        Plan plan;
        for (size_t i = 0; i < image.size(); ++i)
            plan.push_back ({ image[i], i == 0 ? 20000.0 : 125.0 });
        return plan;
    }

    // Member order matters, as destruction runs backwards: the pedal goes first, then the ports,
    // then the host whose address the input was given, and the service and the clock last.
    struct Pedal : public ::testing::Test
    {
        testing_support::ManualClock clock;
        sim::VirtualMidiService service { clock };
        HostInput host;
        std::unique_ptr<midi::InputPort> input;
        std::unique_ptr<midi::OutputPort> output;
        std::unique_ptr<sim::SimulatedPedal> pedal;

        void start (sim::PedalSettings settings = {})
        {
            // The new pedal is built before the assignment destroys an old one, so a test that
            // starts several resets the pointer first.
            pedal = std::make_unique<sim::SimulatedPedal> (clock, service, settings);
            ASSERT_TRUE (pedal->plugIn());
        }

        /** Opens the input and the output of these names, as the port layer would. */
        bool connect (const juce::String& inputName, juce::String outputName = {})
        {
            if (outputName.isEmpty())
                outputName = inputName;
            // Closed before the lookup, so after a false return both pointers are null and send()
            // must not be called.
            input.reset();
            output.reset();

            // The positions come from listings read just now, since ports change names and places
            // when the pedal restarts. A name that isn't listed gives -1.
            const int in = service.getInputNames().indexOf (inputName);
            const int out = service.getOutputNames().indexOf (outputName);
            if (in < 0 || out < 0)
                return false;

            input = service.openInput (in, &host);
            output = service.openOutput (out);
            input->start();
            return true;
        }

        // Needs a connect() that returned true, as the output is used without a check.
        void send (const Bytes& bytes) { output->sendMessageNow (juce::MidiMessage (bytes.data(), (int) bytes.size())); }

        /** Sends the request and gives the answer the time given. */
        std::vector<std::pair<double, Bytes>> ask (const Bytes& request, double allowed = 10.0)
        {
            // Drops what came earlier, so that the result holds only what arrives after this
            // request.
            host.take();
            send (request);
            // Time moves only when the test advances it, so a reply due later than this span is
            // not in the result. The default 10 ms is ample for a reply after 1 ms, but not for
            // one after 400 ms.
            clock.advance (allowed);
            return host.take();
        }

        // Silence gives empty bytes, which lets a table state "no answer" as {}. Of several
        // answers the last one counts.
        Bytes answerTo (const Bytes& request)
        {
            const auto answers = ask (request);
            return answers.empty() ? Bytes {} : answers.back().second;
        }

        // On return the clock already stands one pause past the last message, 125 ms in a well
        // paced plan.
        void transfer (const Plan& plan)
        {
            for (auto& [bytes, pause] : plan)
            {
                send (bytes);
                clock.advance (pause);
            }
        }

        /** The version it reports once back from its restart. */
        Bytes versionAfterRestart()
        {
            // A pedal with the default timing is back 60 + 100 + 3000 = 3160 ms after its last
            // message, so 4000 ms is enough. If it isn't listed under its normal name by then, the
            // result is empty and matches no version reply.
            clock.advance (4000);
            return connect ("Halden55") ? answerTo (versionRequest) : Bytes {};
        }
    };
} // namespace

TEST_F (Pedal, takes_a_well_paced_image_restarts_and_reports_the_new_version)
{
    start();
    ASSERT_TRUE (connect ("Halden55 boot"));
    const auto image = testing_support::pedalImage();
    // Bytes 8 and 9 are taken from the message itself and so go unchecked. The point is the end:
    // it carries the same version bytes as newVersionReply, which ties that constant to the image.
    ASSERT_EQ (image.back(), (Bytes { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x52, 0x01, image.back()[8], image.back()[9],
                                      0x00, 0x01, 0x30, 0x02, 0x10, 0xF7 }));

    transfer (wellPaced (image)); // the last pause runs 125 ms past the last message
    // 125 + 34 = 159 ms after the last message, one short of the moment the ports go.
    clock.advance (34);
    EXPECT_EQ (service.getInputNames(), juce::StringArray ("Halden55 boot")) << "still writing and checking";
    clock.advance (1); // 60 ms writing the last message, 100 ms finishing
    EXPECT_TRUE (service.getInputNames().isEmpty()) << "restarting";
    EXPECT_EQ (pedal->getState().mode, Mode::restarting);
    send (versionRequest); // into the void: the old port leads nowhere now

    clock.advance (2999);
    EXPECT_TRUE (service.getInputNames().isEmpty());
    clock.advance (1);
    EXPECT_EQ (service.getInputNames(), juce::StringArray ("Halden55"));
    EXPECT_EQ (service.getOutputNames(), juce::StringArray ("Halden55"));

    ASSERT_TRUE (connect ("Halden55"));
    const auto answers = ask (versionRequest);
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0].second, newVersionReply);
    // ask() moved the clock 10 ms on after sending, so 1 ms after the request is now 9 ms ago.
    EXPECT_EQ (answers[0].first, clock.now() - 9) << "answered 1 ms after the request";

    const auto state = pedal->getState();
    EXPECT_EQ (state.mode, Mode::normal);
    EXPECT_EQ (state.version, 0x10023001);
    EXPECT_TRUE (state.imageIntact);
    EXPECT_EQ (state.dataMessagesWritten, 515);
    EXPECT_EQ (state.messagesLost, 0);
    EXPECT_EQ (state.restarts, 1);

    const auto received = pedal->getReceived();
    // The image is 517 messages, indices 0 to 516, and one request makes 518. The request sent
    // during the restart is not among them, which shows that it reached nobody.
    ASSERT_EQ (received.size(), 518u); // the image and the last version request
    EXPECT_EQ (received[0].time, 0);
    EXPECT_EQ (received[0].bytes, image[0]);
    EXPECT_EQ (received[1].time, 20000);
    // Index 1 arrives at 20000 and 515 steps of 125 ms follow, which makes 84375.
    EXPECT_EQ (received[516].time, 20000 + 515 * 125);
    EXPECT_EQ (received[516].bytes, image[516]);
}

TEST_F (Pedal, reports_its_old_version_after_a_faulty_transfer)
{
    const auto image = testing_support::pedalImage();

    struct Case
    {
        const char* what;
        std::function<void (Plan&)> spoil;
        // Messages that arrived while the pedal was busy and were dropped. One that was left out
        // of the plan was not sent at all, so it doesn't count here.
        int lost;
    };

    // A pause belongs to the message before it: 59 ms after p[100] makes p[101] arrive 1 ms before
    // the 60 ms write is over, and 14999 ms after p[0] does the same to the first data message at
    // the end of the erase. The other cases lose nothing on the way, yet the image must still be
    // found faulty.
    const std::vector<Case> cases {
        { "one data message 59 ms after the one before (faster than the flash write)", [] (Plan& p) { p[100].second = 59; }, 1 },
        { "one data message missing", [] (Plan& p) { p.erase (p.begin() + 200); }, 0 },
        { "the data begun 1 ms before the erase has ended", [] (Plan& p) { p[0].second = 14999; }, 1 },
        { "one payload byte changed", [] (Plan& p) { p[50].first[100] ^= 0x01; }, 0 },
        { "one data message sent twice", [] (Plan& p) { p.insert (p.begin() + 300, p[300]); }, 0 },
        { "no erase message", [] (Plan& p) { p.erase (p.begin()); }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case needs a pedal with fresh counters and the old version. The clock is not set
        // back and runs on from case to case.
        pedal.reset();
        start();
        ASSERT_TRUE (connect ("Halden55 boot"));

        // A fresh copy each time, so that one case's damage doesn't carry over into the next.
        auto plan = wellPaced (image);
        c.spoil (plan);
        transfer (plan);

        // Getting this reply also shows that the pedal left boot mode: a faulty image doesn't keep
        // it from restarting under its normal name.
        EXPECT_EQ (versionAfterRestart(), oldVersionReply);
        EXPECT_FALSE (pedal->getState().imageIntact);
        EXPECT_EQ (pedal->getState().messagesLost, c.lost);
    }
}

TEST_F (Pedal, answers_identity_and_version_requests_for_its_maker_and_midi_id_only)
{
    start();
    ASSERT_TRUE (connect ("Halden55 boot"));

    // Each request is paired with its reply, {} meaning silence. Both requests are answered in two
    // forms, bare or with 0x00 and two more bytes after the command.
    const std::vector<std::pair<Bytes, Bytes>> cases {
        { identityRequest, bootIdentityReply },
        { { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x00, 0x00, 0x66, 0x77, 0xF7 }, bootIdentityReply },
        { versionRequest, oldVersionReply },
        { { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x03, 0x00, 0x66, 0x77, 0xF7 }, oldVersionReply },
        { { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x3A, 0x00, 0xF7 }, {} },                                                       // another MIDI id
        { { 0xF0, 0x00, 0x6E, 0x2B, 0x00, 0x39, 0x00, 0xF7 }, {} },                                                       // another maker
        { { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x00, 0x01, 0xF7 }, {} },                                                 // neither form
        { { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x55, 0xF7 }, { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x55, 0x01, 0xF7 } }, // finish, nothing written
        { { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x7F, 0xF7 }, {} },                                                       // no such command
        { { 0x90, 0x40, 0x7F }, {} },                                                                                     // a note
    };

    for (const auto& [request, reply] : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (request.data(), (int) request.size()));
        EXPECT_EQ (answerTo (request), reply);
    }

    // The pedal records what it ignores as well, so the silent cases were delivered and left
    // unanswered, not lost on the way.
    EXPECT_EQ (pedal->getReceived().size(), cases.size());
}

TEST_F (Pedal, in_acknowledgement_mode_reports_the_erase_end_and_each_written_message)
{
    sim::PedalSettings settings;
    settings.acknowledgements = true;
    start (settings);
    ASSERT_TRUE (connect ("Halden55 boot"));
    const auto image = testing_support::pedalImage();

    send (image[0]);
    // One ms short of the erase time, to pin down that the acknowledgement doesn't come early.
    clock.advance (14999);
    EXPECT_TRUE (host.take().empty());
    clock.advance (1);
    EXPECT_EQ (host.take(), (std::vector<std::pair<double, Bytes>> { { 15000, { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x53, 0xF7 } } }));

    // Each message as soon as the one before is acknowledged, then the finish request.
    for (size_t i = 1; i < image.size(); ++i)
    {
        const auto sentAt = clock.now();
        // Exactly the write time: the acknowledgement arrives on the last ms allowed, so the next
        // message leaves at that same instant. The new version at the end shows that no further
        // margin is needed.
        const auto answers = ask (image[i], 60);
        ASSERT_EQ (answers, (std::vector<std::pair<double, Bytes>> { { sentAt + 60, { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x54, 0xF7 } } })) << i;
    }
    // Sent right after the last acknowledgement, while the ports are still up. The reply ends in
    // 0x00 after a whole image, against 0x01 when nothing was written.
    EXPECT_EQ (answerTo ({ 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x55, 0xF7 }), (Bytes { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x55, 0x00, 0xF7 }));

    EXPECT_EQ (versionAfterRestart(), newVersionReply);
}

TEST_F (Pedal, shows_each_scenario_as_its_name_says)
{
    const juce::StringArray none;
    const juce::StringArray boot ("Halden55 boot"), normal ("Halden55");
    const Bytes anotherVersionReply { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x04, 0x00, 0x02, 0x30, 0x02, 0x10, 0xF7 }; // 268578818
    const Bytes normalIdentityReply { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x01, 0x00, 0xF7 };
    const Bytes foreignIdentityReply { 0xF0, 0x00, 0x6E, 0x2B, 0x00, 0x39, 0x01, 0x01, 0xF7 };

    struct Row
    {
        sim::PedalScenario scenario;
        const char* name;
        juce::StringArray inputs, outputs; // at start
        Bytes identityReply;
        // In ms from the request to the reply.
        double identityDelay;
        juce::StringArray inputsAfter3s, inputsAfter20s; // after a healthy transfer
        Bytes versionReply;                              // asked once back
    };

    const juce::StringArray synthsAndBoot ("Orbit Synth", "Orbit Synth MIDI 2", "Halden55 boot");
    const juce::StringArray synthsAndNormal ("Orbit Synth", "Orbit Synth MIDI 2", "Halden55");
    // Under absent only the name and the two port lists are checked, as the loop goes no further
    // with it. Under not-in-boot-mode the transfer changes nothing: the same port stays listed and
    // the old version is reported.
    const std::vector<Row> rows {
        { sim::PedalScenario::healthy, "healthy", boot, boot, bootIdentityReply, 1, normal, normal, newVersionReply },
        { sim::PedalScenario::absent, "absent", none, none, {}, 0, none, none, {} },
        { sim::PedalScenario::notInBootMode, "not-in-boot-mode", normal, normal, normalIdentityReply, 1, normal, normal, oldVersionReply },
        { sim::PedalScenario::neverReturns, "never-returns", boot, boot, bootIdentityReply, 1, none, none, {} },
        { sim::PedalScenario::returnsLate, "returns-late", boot, boot, bootIdentityReply, 1, none, normal, newVersionReply },
        { sim::PedalScenario::returnsWithAnotherVersion, "returns-with-another-version", boot, boot, bootIdentityReply, 1, normal, normal, anotherVersionReply },
        { sim::PedalScenario::returnsSilent, "returns-silent", boot, boot, bootIdentityReply, 1, normal, normal, {} },
        { sim::PedalScenario::identityAfter400ms, "identity-after-400ms", boot, boot, bootIdentityReply, 400, normal, normal, newVersionReply },
        { sim::PedalScenario::foreignMakerIdentity, "foreign-maker-identity", boot, boot, foreignIdentityReply, 1, normal, normal, newVersionReply },
        { sim::PedalScenario::synthFirst, "synth-first", synthsAndBoot, synthsAndBoot, bootIdentityReply, 1, synthsAndNormal, synthsAndNormal, newVersionReply },
        { sim::PedalScenario::namesDiffer, "names-differ", boot, juce::StringArray ("Halden55 boot Out"), bootIdentityReply, 1, normal, normal, newVersionReply },
    };

    const auto image = testing_support::pedalImage();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (sim::getScenarioName (row.scenario), row.name);
        EXPECT_EQ (sim::findScenario (row.name), row.scenario);

        // The ports of the row before are still open here and are closed before their pedal goes,
        // so that the listings below show the new pedal alone.
        input.reset();
        output.reset();
        pedal.reset();
        sim::PedalSettings settings;
        settings.scenario = row.scenario;
        start (settings);

        EXPECT_EQ (service.getInputNames(), row.inputs);
        EXPECT_EQ (service.getOutputNames(), row.outputs);
        if (row.inputs.isEmpty())
            continue;

        // The pedal is listed after any synths, so the last name is its own. Input and output are
        // looked up apart because names-differ gives them different names.
        ASSERT_TRUE (connect (row.inputs[row.inputs.size() - 1], row.outputs[row.outputs.size() - 1]));
        const auto sentAt = clock.now();
        // Long enough for the reply after 400 ms. The clock ends up in the same place for every
        // row, however fast the reply came.
        const auto identity = ask (identityRequest, 500);
        ASSERT_EQ (identity.size(), 1u);
        EXPECT_EQ (identity[0].second, row.identityReply);
        EXPECT_EQ (identity[0].first - sentAt, row.identityDelay);

        transfer (wellPaced (image));
        // transfer() has already run 125 ms past the last message, so this lands on 60 + 100 +
        // 3000 = 3160 ms, the very moment a healthy pedal is listed again.
        clock.advance (3160 - 125);
        EXPECT_EQ (service.getInputNames(), row.inputsAfter3s);
        // Now 20160 ms after the last message, by when returns-late is listed too while
        // never-returns still isn't.
        clock.advance (17000);
        EXPECT_EQ (service.getInputNames(), row.inputsAfter20s);

        const auto back = row.inputsAfter20s.isEmpty() ? juce::String() : row.inputsAfter20s[row.inputsAfter20s.size() - 1];
        Bytes version;
        // With names-differ the output is called "Halden55 Out" after the restart, so it can't be
        // found by the input's name. An empty version has two causes here: no port to connect to,
        // or, with returns-silent, a connected pedal that doesn't answer.
        if (back.isNotEmpty() && connect (back, back == "Halden55" && row.scenario == sim::PedalScenario::namesDiffer ? "Halden55 Out" : back))
            version = answerTo (versionRequest);
        EXPECT_EQ (version, row.versionReply);
    }
}
