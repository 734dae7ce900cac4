// The Downloader's worker: the search for the pedal, the erase wait, the
// pace of the upload, the retries and the version check after it. In
// fwtests, on the driven clock.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "downloader/Downloader.h"
#include "support/ManualClock.h"
#include "support/RecordingController.h"
#include "support/RecordingListeners.h"

#include <atomic>
#include <mutex>

using namespace testing_support;

namespace
{
    // Counts the erase message, which has index 0. The data messages are therefore 1 to 516, and
    // imagePackages - 1 is the last of them.
    constexpr int imagePackages = 517;

    /** A package of the test image: the erase message first, then short
        data messages numbered in their payload. */
    juce::Array<juce::uint8> testPackage (int index)
    {
        if (index == 0)
            return { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x51, 0x01, 0xF7 };
        // The index is split into two 7-bit halves because data bytes inside a SysEx message must
        // stay below 0x80. Package 516 carries 4 and 4, as 4 * 128 + 4 = 516, so each package
        // differs and a swap or a loss shows.
        return { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x52, 0x00, (juce::uint8) (index & 0x7F), (juce::uint8) (index >> 7), 0xF7 };
    }

    /** The port layer as the Downloader sees it, scripted by the test. The
        worker and the message thread call it; what it records is guarded. */
    struct ScriptedPorts final : midi::MidiIf
    {
        explicit ScriptedPorts (runtime::Clock& c)
            : clock (c) {}

        bool openMidiDevice (juce::uint16 id) override
        {
            std::lock_guard<std::mutex> l (lock);
            openedIds.push_back (id);
            openedAt.push_back (clock.now());
            // Once set it stays set, so a single attempt on the message thread is caught even if
            // later ones run on the worker.
            openedOnMessageThread = openedOnMessageThread || juce::MessageManager::getInstance()->isThisTheMessageThread();
            // Counts the entries of openedIds, this attempt included: with 2 the first attempt
            // fails and later ones succeed, with 0 none does. A test that clears openedIds
            // restarts the count.
            return opensOnAttempt > 0 && (int) openedIds.size() >= opensOnAttempt;
        }
        juce::String describeNotFound() override { return portInUse ? "Not found: in use" : "Not found"; }
        bool metPortInUse() override { return portInUse; }
        bool isDeviceListed() override
        {
            std::lock_guard<std::mutex> l (lock);
            // Only the time is kept; the tests judge from it how often the worker reads the lists.
            listReads.push_back (clock.now());
            return listed;
        }
        // Reading takes the change away, so one change set by a test is reported to one read.
        bool havePortListsChanged() override { return listsChanged.exchange (false); }
        void closeMidiDevice() override
        {
            std::lock_guard<std::mutex> l (lock);
            ++closes;
        }
        void getDeviceName (juce::String& name) override
        {
            std::lock_guard<std::mutex> l (lock);
            name = deviceName;
        }

        // Answers at once or not at all: the reply window is the port layer's business.
        bool sendAndReceive (const juce::Array<juce::uint8>& request, juce::Array<juce::uint8>& reply, int) override
        {
            std::lock_guard<std::mutex> l (lock);
            // Recorded before the answer is decided, so requests that get no reply are counted
            // too. No time passes here, which is why the gaps between requests show the worker's
            // own pauses.
            requests.push_back ({ clock.now(), request });
            if (versionReply.isEmpty())
                return false;
            reply = versionReply;
            return true;
        }
        bool sendSysEx (const juce::Array<juce::uint8>& bytes) override
        {
            std::lock_guard<std::mutex> l (lock);
            sent.push_back ({ clock.now(), bytes });
            // The message was just added, so size - 1 is its index, with 0 for the erase message.
            // The failed one stays in the record: with failingSend 12 there are 13 entries. -1
            // matches no index.
            if ((int) sent.size() - 1 != failingSend)
                return true;
            // Changes the port lists at the very moment of the failure, so that the worker's next
            // look at them finds the pedal there or gone.
            listed = listedAfterFailingSend;
            return false;
        }
        bool isEraseDone() override
        {
            std::lock_guard<std::mutex> l (lock);
            // The notice is given once. The exchange comes last in the chain, so the flag is not
            // used up by a question asked before the time has come. A negative eraseDoneAt means
            // that no notice comes.
            return eraseDoneAt >= 0 && clock.now() >= eraseDoneAt && ! std::exchange (eraseDoneTaken, true);
        }
        bool waitForPackageAck (int timeoutMs) override
        {
            {
                // The lock is held for this check only. The wait below lasts on the driven clock
                // until the test moves it on, and the test needs the same lock to look at the
                // records meanwhile.
                std::lock_guard<std::mutex> l (lock);
                // Index and data message number agree because the erase message takes index 0:
                // with 10, the wait after sent[10] fails.
                if ((int) sent.size() - 1 != missingAckFor)
                    return true;
            }
            // A missing acknowledgement costs its full timeout on the driven clock, as a real
            // silent pedal would.
            clock.sleep (timeoutMs);
            return false;
        }
        // Together with the low byte this gives the id 0x0039 that the tests search for; the same
        // two bytes stand in the packages and requests.
        juce::uint8 getMidiIdHigh() override { return 0x00; }
        juce::uint8 getMidiIdLow() override { return 0x39; }

        struct Timed
        {
            double time;
            juce::Array<juce::uint8> bytes;
        };

        // For use in conditions while the worker runs. The tests read the vectors directly once it
        // has ended or stands still.
        size_t numSent()
        {
            std::lock_guard<std::mutex> l (lock);
            return sent.size();
        }
        size_t numOpened()
        {
            std::lock_guard<std::mutex> l (lock);
            return openedIds.size();
        }
        size_t numRequests()
        {
            std::lock_guard<std::mutex> l (lock);
            return requests.size();
        }

        runtime::Clock& clock;
        std::mutex lock;
        std::vector<juce::uint16> openedIds;
        // Filled in step with openedIds, but tests that restart the attempt count clear the ids
        // alone; from then on the two no longer match by index.
        std::vector<double> openedAt;
        bool openedOnMessageThread = false;
        int opensOnAttempt = 1; // 0: never
        juce::String deviceName { "Halden55 boot" };
        std::atomic<bool> listed { true };        // the open pair is in the port lists
        std::atomic<bool> portInUse { false };    // the search met a port it could not open
        std::atomic<bool> listsChanged { false }; // the next read of the port lists finds them changed
        int closes = 0;
        std::vector<Timed> requests, sent;
        juce::Array<juce::uint8> versionReply; // empty: the pedal never answers
        double eraseDoneAt = -1.0;
        bool eraseDoneTaken = false;
        int missingAckFor = -1; // data package (1-based) whose acknowledgement never comes
        int failingSend = -1;   // the message (0: the erase message) whose send fails
        bool listedAfterFailingSend = true;
        std::vector<double> listReads; // when the port lists were read
    };

    /** The Controller's stand-in, answering as the Model does: each package
        the Downloader asks for, and, where the test wants, the Controller's
        request to read the version again; it keeps every other message. */
    struct FakeHub
    {
        FakeHub()
        {
            // Returning true marks the message as answered, and false leaves it for the log. The
            // lambda holds this, so a FakeHub must stay where it was built.
            controller.answers = [this] (const message::BaseMessage& m) {
                if (m.type == message::NextPackageRequest::code)
                {
                    // Counts requests made while the worker runs. The count must stay 0, because
                    // the whole image has to be fetched before the first message is sent.
                    if (worker != nullptr && worker->isThreadRunning())
                        ++requestsWhileWorkerRan;
                    const int index = nextIndex++;
                    // Posted rather than called, so the answer arrives through the message loop
                    // like the Model's. Index 517 gets an empty package, which marks the end of
                    // the stream; after one full stream nextIndex is thus 518.
                    downloader->post (new message::NextPackageResponse (index, imagePackages,
                                                                        index < imagePackages ? testPackage (index) : juce::Array<juce::uint8>()));
                    return true;
                }
                // Plays the Controller's reaction to a version that differs from the image's. The
                // message still goes to the log, so the readings can be counted.
                if (m.type == message::SVNUpdate::code && askAgainOnVersion)
                    downloader->post (new message::SVNNumberRequest());
                return false;
            };
        }

        std::vector<double> progress() const
        {
            std::vector<double> p;
            for (const auto& d : log)
                if (d.type() == message::ProgressUpdate::code)
                    p.push_back (d.as<message::ProgressUpdate>().progress);
            return p;
        }
        std::vector<int> statuses() const
        {
            std::vector<int> s;
            for (const auto& d : log)
                if (d.type() == message::UpdateStatus::code)
                    s.push_back (d.as<message::UpdateStatus>().status);
            return s;
        }
        int count (int type) const
        {
            return (int) std::count_if (log.begin(), log.end(), [type] (const Delivery& d) { return d.type() == type; });
        }

        RecordingController controller;
        // A reference to the log inside controller, which therefore has to be declared before it.
        DeliveryLog& log { controller.log };
        // Not owned. The Downloader is built with the hub's controller, so the hub can learn of it
        // only afterwards; the Rig sets both pointers.
        downloader::DownloaderInterface* downloader = nullptr;
        juce::Thread* worker = nullptr;
        int requestsWhileWorkerRan = 0;
        int nextIndex = 0;
        bool askAgainOnVersion = false;
    };

    /** The Downloader with its scripted ports and hub, on a driven clock. */
    struct Rig
    {
        // The Downloader is declared last in the Rig because it uses the hub, the ports and the
        // clock: it is built after them and destroyed before them.
        Rig (bool autoUpdate, bool acknowledgements = false)
            : downloader (std::make_unique<downloader::Downloader> (&hub.controller, &ports, clock,
                                                                    downloader::Downloader::Options().withAutoUpdate (autoUpdate).withWaitForAcknowledgements (acknowledgements)))
        {
            hub.downloader = downloader.get();
            hub.worker = downloader.get();
            // Its worker starts inside runUntil, from the messages the test posts.
            clock.watch (*downloader);
        }

        /** Finds the pedal and requests an update, as the Controller would. */
        void startUpdate()
        {
            // Both messages wait in the queue until the message loop runs, so a test can still
            // change the ports after this call and before the clock is run.
            downloader->post (new message::MidiIdResponse (0x0039));
            downloader->post (new message::UpdateRequest());
        }

        bool workerEnded()
        {
            // Once the thread has ended, its last messages may still be queued; delivering them
            // completes the hub's log. After this the records of the ports can be read without the
            // lock.
            const bool ended = clock.runUntil ([this] { return ! downloader->isThreadRunning(); });
            deliverAll();
            return ended;
        }

        testing_support::ManualClock clock;
        ScriptedPorts ports { clock };
        FakeHub hub;
        std::unique_ptr<downloader::Downloader> downloader;
    };

    struct Downloader : ::testing::Test
    {
        juce::ScopedJuceInitialiser_GUI juce;
    };

    // The tests that feed this reply expect the version text 268578817. Those that need a
    // different version change the eighth byte from 0x01 to 0x02. Unlike the packages, it has no
    // 0xF0 and 0xF7 around it.
    const juce::Array<juce::uint8> imageVersionReply { 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x04, 0x00, 0x01, 0x30, 0x02, 0x10 };
} // namespace

TEST_F (Downloader, searches_once_on_the_worker_then_only_when_the_port_lists_change)
{
    Rig rig (false);
    rig.ports.opensOnAttempt = 2;
    rig.downloader->post (new message::MidiIdResponse (0x0039));
    // The condition delivers messages itself, because the worker's reports reach the hub's log
    // only through the message loop.
    ASSERT_TRUE (rig.clock.runUntil ([&] { deliverAll(); return rig.hub.count (message::DeviceNotFound::code) == 1; }));
    EXPECT_FALSE (rig.ports.openedOnMessageThread);

    // Between searches the lists alone are read: nothing is opened.
    rig.clock.advance (10000.0);
    // Ten seconds cover several reads of the lists, and the count still stands at the one failed
    // search.
    EXPECT_EQ (rig.ports.numOpened(), 1u);

    // A change is searched at the next read, at most 2 s later.
    rig.ports.listsChanged = true;
    ASSERT_TRUE (rig.clock.runUntil ([&] { deliverAll(); return rig.hub.count (message::DeviceFound::code) == 1; }));
    EXPECT_GT (rig.ports.openedAt.back(), 10000.0);
    EXPECT_LE (rig.ports.openedAt.back(), 12000.0);
    EXPECT_EQ (rig.hub.log.back().as<message::DeviceFound>().deviceName, "Halden55 boot");

    // Found: the same, until the lists change again (its ports go).
    rig.clock.advance (10000.0);
    EXPECT_EQ (rig.ports.numOpened(), 2u);
    rig.ports.listsChanged = true;
    // The search is repeated although the pedal had been found, since a changed list may mean that
    // its ports are gone.
    ASSERT_TRUE (rig.clock.runUntil ([&] { return rig.ports.numOpened() == 3; }));
    EXPECT_EQ (rig.ports.openedIds, (std::vector<juce::uint16> (3, 0x0039)));
}

TEST_F (Downloader, searches_a_pedal_not_in_boot_mode_once_in_one_search_started_before_the_controller_asked)
{
    Rig rig (true);
    rig.ports.deviceName = "Halden55";
    // The application starts the search before it builds the window; the
    // Controller's MIDI id arrives while it runs and starts no second one.
    rig.downloader->searchFor (0x0039);
    // Posted while the first search is under way. A second search would add another entry to
    // openedAt, which must hold the single time 0.
    rig.downloader->post (new message::MidiIdResponse (0x0039));
    ASSERT_TRUE (rig.clock.runUntil ([&] { deliverAll(); return rig.hub.count (message::DeviceFound::code) == 1; }));
    rig.clock.advance (10000.0);
    deliverAll();
    EXPECT_EQ (rig.ports.openedAt, (std::vector<double> { 0.0 }));
    EXPECT_EQ (rig.hub.log.back().as<message::DeviceFound>().deviceName, "Halden55");
}

TEST_F (Downloader, waits_up_to_30_s_for_a_port_that_another_program_holds)
{
    Rig rig (true);
    rig.ports.opensOnAttempt = 0;
    rig.ports.portInUse = true;
    rig.downloader->post (new message::MidiIdResponse (0x0039));
    // A search at 0 s and one every 2 s up to 30 s make 30 / 2 + 1 = 16 reports.
    ASSERT_TRUE (rig.clock.runUntil ([&] { deliverAll(); return rig.hub.count (message::DeviceNotFound::code) == 16; }));

    // The freed port shows in no list: searched every 2 s while the run waits.
    std::vector<bool> waiting;
    for (const auto& d : rig.hub.log)
        waiting.push_back (d.as<message::DeviceNotFound>().waitingForPort);
    // Searches at 0, 2, ... 28 s still wait; the one at 30 s does not, and
    // after it only the lists are read.
    auto expected = std::vector<bool> (15, true);
    expected.push_back (false);
    EXPECT_EQ (waiting, expected);
    rig.clock.advance (10000.0);
    EXPECT_EQ (rig.ports.numOpened(), 16u);
    EXPECT_EQ (rig.hub.log.front().as<message::DeviceNotFound>().reason, "Not found: in use");
}

TEST_F (Downloader, stops_sending_within_2_s_when_the_pedals_ports_vanish_during_the_upload)
{
    // 5 s lies within the 20 s erase wait; 30 s is 10 s into the data messages, when about 100 of
    // them have gone out at 100 ms each.
    for (const double vanishAfter : { 5000.0, 30000.0 }) // during the erase wait, during the data messages
    {
        SCOPED_TRACE (vanishAfter);
        Rig rig (true);
        rig.startUpdate();
        ASSERT_TRUE (rig.clock.runUntil ([&] { return rig.ports.numSent() >= 1; }));
        // The worker is still running and may be adding to the vector, so even this single read
        // takes the lock.
        const double erasedAt = [&] { std::lock_guard<std::mutex> l (rig.ports.lock); return rig.ports.sent[0].time; }();
        ASSERT_TRUE (rig.clock.runUntil ([&] { return rig.clock.now() >= erasedAt + vanishAfter; }));
        rig.ports.listed = false;
        const double vanishedAt = rig.clock.now();
        const auto sentBefore = rig.ports.numSent();

        ASSERT_TRUE (rig.workerEnded());

        EXPECT_LE (rig.clock.now() - vanishedAt, 2000.0);
        // One second between reads of the lists at 100 ms a message lets at most 10 more out.
        EXPECT_LE (rig.ports.numSent() - sentBefore, 10u) << "at most a second's messages: the lists are read once a second";
        EXPECT_EQ (rig.hub.statuses().back(), message::pedalDisconnected);
        EXPECT_EQ (rig.ports.closes, 1);
        EXPECT_EQ (rig.ports.numRequests(), 0u) << "no reconnection, no version request";
    }
}

TEST_F (Downloader, reads_the_port_lists_at_most_once_a_second_during_the_upload)
{
    Rig rig (true);
    rig.startUpdate();
    ASSERT_TRUE (rig.workerEnded());
    ASSERT_EQ (rig.ports.numSent(), (size_t) imagePackages);

    // From the erase message to the last data message: 20 s of erase wait,
    // 515 pauses of 100 ms.
    const auto& reads = rig.ports.listReads;
    ASSERT_GT (reads.size(), 2u);
    for (size_t i = 1; i < reads.size(); ++i)
        ASSERT_GE (reads[i] - reads[i - 1], 1000.0) << "read " << i;
    // 20 s and 515 * 0.1 s make 71.5 s. At one read a second, the one at the start included, that
    // is at most 72; the lower bound catches a worker that stops looking.
    EXPECT_LE (reads.size(), 72u);
    EXPECT_GE (reads.size(), 70u) << "the pedal is still watched all through";
}

TEST_F (Downloader, ends_the_update_at_once_on_a_failed_send_and_says_whether_the_pedal_was_disconnected)
{
    struct Case
    {
        const char* what;
        int failingSend;
        bool stillListed;
        int status;
    };
    // The status is decided by the lists after the failure: 1 if the pedal is still listed,
    // pedalDisconnected if not. The last row marks the border: a pedal gone during the last send
    // is a disconnection, while one gone after it is the expected restart.
    const std::vector<Case> cases {
        { "the erase message, pedal listed", 0, true, 1 },
        { "data message 12, pedal listed", 12, true, 1 },
        { "data message 12, pedal gone", 12, false, message::pedalDisconnected },
        { "the last data message, pedal gone", imagePackages - 1, false, message::pedalDisconnected },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig (true);
        rig.ports.failingSend = c.failingSend;
        rig.ports.listedAfterFailingSend = c.stillListed;
        rig.startUpdate();

        ASSERT_TRUE (rig.workerEnded());
        const double failedAt = [&] { std::lock_guard<std::mutex> l (rig.ports.lock); return rig.ports.sent.back().time; }();
        // The clock still stands at the time of the failed send, so the worker ended without
        // waiting for anything.
        EXPECT_EQ (rig.clock.now(), failedAt) << "no pause after the failed send";
        EXPECT_EQ (rig.ports.numSent(), (size_t) c.failingSend + 1) << "nothing sent after it";
        EXPECT_EQ (rig.hub.statuses().back(), c.status);
        EXPECT_EQ (rig.ports.closes, 1);
        EXPECT_EQ (rig.ports.numRequests(), 0u) << "no reconnection, no version request";
    }
}

TEST_F (Downloader, erases_for_20_seconds_then_paces_every_package_and_reports_progress)
{
    // Both run kinds go through the same steps; the pause between data messages is the one
    // difference expected.
    for (const bool autoUpdate : { true, false })
    {
        SCOPED_TRACE (autoUpdate ? "automatic run" : "interactive run");
        Rig rig (autoUpdate);
        rig.ports.versionReply = imageVersionReply;
        rig.startUpdate();
        ASSERT_TRUE (rig.workerEnded());
        const auto& sent = rig.ports.sent;

        // The image goes out byte for byte, in order, the erase message first.
        ASSERT_EQ (sent.size(), (size_t) imagePackages);
        for (int i = 0; i < imagePackages; ++i)
            ASSERT_EQ (sent[(size_t) i].bytes, testPackage (i)) << "package " << i;

        // 40 steps of 500 ms. This gap differs from the pace of the data messages, so the loop
        // below starts at index 2.
        EXPECT_EQ (sent[1].time - sent[0].time, 20000.0);
        const double pace = autoUpdate ? 100.0 : 125.0;
        for (size_t i = 2; i < sent.size(); ++i)
            ASSERT_EQ (sent[i].time - sent[i - 1].time, pace) << "package " << i;

        // 41 "erasing" statuses while 40 steps climb to 0.1, then "writing".
        const auto statuses = rig.hub.statuses();
        ASSERT_EQ (statuses.size(), 42u);
        EXPECT_EQ (std::count (statuses.begin(), statuses.end(), 2), 41);
        EXPECT_EQ (statuses.back(), 3);

        const auto progress = rig.hub.progress();
        ASSERT_EQ (progress.size(), 40u + 516u);
        for (size_t i = 0; i < 40; ++i)
            ASSERT_NEAR (progress[i], 0.0025 * (double) (i + 1), 1e-12);
        // After the erase the bar goes from 0.1 towards 1 in 517 parts: the first data message
        // gives 0.1 + 0.9 / 517 = 0.101741, the 516th 0.1 + 0.9 * 516 / 517 = 0.998259. The full
        // 1.0 is left to the Controller, once the versions agree.
        EXPECT_NEAR (progress[40], 0.101741, 1e-6);
        EXPECT_NEAR (progress.back(), 0.998259, 1e-6);

        // Then the ports are closed, re-opened and the version is read back.
        EXPECT_EQ (rig.ports.closes, 1);
        EXPECT_EQ (rig.hub.log.back().as<message::SVNUpdate>().version, "268578817");
        EXPECT_EQ (rig.hub.log.back().as<message::SVNUpdate>().source, 2);
    }
}

TEST_F (Downloader, starts_the_worker_only_when_the_package_stream_has_ended)
{
    Rig rig (true);
    rig.downloader->post (new message::UpdateRequest());

    // The erase message and the first data message: the worker now stands in its first pause
    // between packages.
    ASSERT_TRUE (rig.clock.runUntil ([&] { return rig.ports.numSent() == 2; }));
    EXPECT_EQ (rig.hub.nextIndex, imagePackages + 1) << "517 packages and the end of the stream";
    EXPECT_EQ (rig.hub.requestsWhileWorkerRan, 0);

    // A further end-of-stream answer, delivered while the worker is in the
    // pause after the first data message, changes nothing: no second erase,
    // no data message early.
    ASSERT_TRUE (rig.clock.awaitBlockedThreads (1));
    // Its index lies beyond the end and its package is empty, like the answer that started the
    // worker.
    rig.downloader->post (new message::NextPackageResponse (imagePackages + 5, imagePackages, {}));
    rig.ports.versionReply = imageVersionReply;
    ASSERT_TRUE (rig.workerEnded());

    const auto& sent = rig.ports.sent;
    ASSERT_EQ (sent.size(), (size_t) imagePackages);
    EXPECT_EQ (std::count_if (sent.begin(), sent.end(), [] (const auto& m) { return m.bytes == testPackage (0); }), 1);
    EXPECT_EQ (sent[1].time - sent[0].time, 20000.0);
    for (size_t i = 2; i < sent.size(); ++i)
    {
        ASSERT_EQ (sent[i].bytes, testPackage ((int) i));
        ASSERT_EQ (sent[i].time - sent[i - 1].time, 100.0) << "package " << i;
    }
}

TEST_F (Downloader, gives_up_after_30_attempts_when_the_pedal_does_not_come_back)
{
    Rig rig (true);
    rig.startUpdate();
    ASSERT_TRUE (rig.clock.runUntil ([&] { return rig.ports.numSent() == imagePackages; }));
    // Set after the last data message, so that the upload itself runs undisturbed and only the
    // reconnection meets a pedal that does not open.
    rig.ports.opensOnAttempt = 0;
    // Drops the attempts made before this point, so that the size checked below counts
    // reconnection attempts alone.
    rig.ports.openedIds.clear();
    rig.ports.listed = false; // after the last data message, by design: the restart
    const double lastPackage = rig.clock.now();

    ASSERT_TRUE (rig.workerEnded());

    const auto statuses = rig.hub.statuses();
    EXPECT_EQ (rig.ports.closes, 1);
    EXPECT_EQ (rig.ports.openedIds.size(), 30u);
    EXPECT_FALSE (rig.ports.openedOnMessageThread) << "the worker looks for the pedal itself";
    // While it tries to reconnect, the bar climbs 0.05 above the 0.998259 of the last data
    // message. A figure above 1 is thus a normal input for a view, which has to cap it.
    EXPECT_NEAR (rig.hub.progress().back(), 1.048259, 1e-6);
    EXPECT_EQ (statuses.back(), 1);
    EXPECT_EQ (std::count (statuses.begin(), statuses.end(), 1), 1);
    EXPECT_EQ (rig.ports.numRequests(), 0u);
    // The last package's pause, a 1 s pause, then 30 attempts 1 s apart.
    EXPECT_EQ (rig.clock.now() - lastPackage, 100.0 + 1000.0 + 30 * 1000.0);
}

TEST_F (Downloader, goes_on_to_the_version_check_when_the_pedal_comes_back_on_the_30th_attempt)
{
    Rig rig (true);
    rig.startUpdate();
    ASSERT_TRUE (rig.clock.runUntil ([&] { return rig.ports.numSent() == imagePackages; }));
    // Restarts the count in openMidiDevice, so that 30 means the thirtieth reconnection attempt,
    // the last one before the worker gives up.
    rig.ports.openedIds.clear();
    rig.ports.opensOnAttempt = 30;
    rig.ports.versionReply = imageVersionReply;

    ASSERT_TRUE (rig.workerEnded());
    EXPECT_EQ (rig.ports.openedIds.size(), 30u);
    EXPECT_EQ (rig.ports.numRequests(), 1u);
    // Status 3 dates from the start of the data messages; reconnecting and reading the version add
    // no status of their own.
    EXPECT_EQ (rig.hub.statuses().back(), 3) << "no failure";
    EXPECT_EQ (rig.hub.count (message::SVNUpdate::code), 1);
}

TEST_F (Downloader, asks_a_silent_pedal_for_its_version_5_times_1_second_apart_then_fails)
{
    // versionReply stays empty, so each request goes unanswered. The pedal does reopen, which
    // separates this failure from a failed reconnection.
    Rig rig (true);
    rig.startUpdate();
    ASSERT_TRUE (rig.workerEnded());

    const auto& requests = rig.ports.requests;
    ASSERT_EQ (requests.size(), 5u);
    for (const auto& r : requests)
        EXPECT_EQ (r.bytes, juce::Array<juce::uint8> ({ 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x03 }));
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ (requests[i].time - requests[i - 1].time, 1000.0);
    EXPECT_EQ (rig.hub.statuses().back(), 1);
    EXPECT_EQ (rig.hub.count (message::SVNUpdate::code), 0);
}

TEST_F (Downloader, reads_another_version_six_times_in_all_then_fails_on_the_sixth_request)
{
    Rig rig (true);
    rig.hub.askAgainOnVersion = true;
    // Differs from imageVersionReply in the eighth byte, so it stands for a pedal that answers but
    // still reports another version.
    rig.ports.versionReply = { 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x04, 0x00, 0x02, 0x30, 0x02, 0x10 };
    rig.startUpdate();
    ASSERT_TRUE (rig.workerEnded());
    // The upload leaves 42 statuses, 41 for erasing and 1 for writing, so a 43rd is the failure.
    // The wait is needed because the further readings come after the upload's worker has ended.
    ASSERT_TRUE (rig.clock.runUntil ([&] { return rig.hub.count (message::UpdateStatus::code) > 42; }));
    deliverAll();

    const auto statuses = rig.hub.statuses();
    // The worker reads once and five requests lead to another reading. The hub asks again after
    // the sixth version as well, and that request brings the failure instead of a seventh reading.
    EXPECT_EQ (rig.ports.numRequests(), 6u);
    EXPECT_EQ (rig.hub.count (message::SVNUpdate::code), 6);
    EXPECT_EQ (statuses.back(), 1);
    EXPECT_EQ (std::count (statuses.begin(), statuses.end(), 1), 1);
    for (size_t i = 1; i < rig.ports.requests.size(); ++i)
        EXPECT_EQ (rig.ports.requests[i].time - rig.ports.requests[i - 1].time, 1000.0) << "request " << i;
}

TEST_F (Downloader, keeps_the_message_thread_responsive_while_it_reads_another_version_again)
{
    // The hub does not ask again yet, so the upload ends after one reading and the test can drive
    // the repeats itself.
    Rig rig (true);
    rig.ports.versionReply = { 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x04, 0x00, 0x02, 0x30, 0x02, 0x10 };
    rig.startUpdate();
    ASSERT_TRUE (rig.workerEnded());
    ASSERT_EQ (rig.ports.numRequests(), 1u);

    // From here the clock moves only between deliveries: any pause a
    // handler takes through the clock shows as time passing inside one.
    rig.hub.askAgainOnVersion = true;
    rig.downloader->post (new message::SVNNumberRequest());
    double longestDelivery = 0.0;
    // Statuses exist from the upload, so back() is valid. Each round delivers what is queued and
    // then moves the clock to the next moment that somebody waits for.
    while (rig.hub.statuses().back() != 1)
    {
        const auto before = rig.clock.now();
        deliverAll();
        longestDelivery = juce::jmax (longestDelivery, rig.clock.now() - before);
        // Leaves before the clock is moved, as after the failure there may be no deadline left and
        // the check below would fail.
        if (rig.hub.statuses().back() == 1)
            break;
        ASSERT_TRUE (rig.clock.advanceToNextDeadline()) << "the re-reads stopped after " << rig.ports.numRequests() << " requests";
    }

    // The readings are 1000 ms apart, so a handler that slept between them would show up here as a
    // delivery of about that length.
    EXPECT_LE (longestDelivery, 20.0);
    EXPECT_EQ (rig.ports.numRequests(), 6u);
    for (size_t i = 1; i < rig.ports.requests.size(); ++i)
        EXPECT_EQ (rig.ports.requests[i].time - rig.ports.requests[i - 1].time, 1000.0) << "request " << i;
}

TEST_F (Downloader, in_acknowledgement_mode_ends_the_erase_wait_on_the_notice)
{
    Rig rig (false, true);
    // A time on the clock, not a length. It equals the gap checked below because the erase message
    // goes out at 0.
    rig.ports.eraseDoneAt = 3000.0;
    rig.ports.versionReply = imageVersionReply;
    rig.startUpdate();
    ASSERT_TRUE (rig.workerEnded());

    EXPECT_EQ (rig.ports.sent[1].time - rig.ports.sent[0].time, 3000.0);
    // The wait ends after 3000 / 500 = 6 steps instead of 40, so the erase part gives 6 figures;
    // the 516 data messages report as usual.
    EXPECT_EQ (rig.hub.progress().size(), 6u + 516u);
    // The finish request follows the last acknowledgement, then the version request.
    ASSERT_EQ (rig.ports.requests.size(), 2u);
    EXPECT_EQ (rig.ports.requests[0].bytes, juce::Array<juce::uint8> ({ 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x55 }));
    EXPECT_EQ (rig.hub.count (message::SVNUpdate::code), 1);
}

TEST_F (Downloader, in_acknowledgement_mode_fails_once_on_a_missing_acknowledgement_then_idles_until_a_retry)
{
    Rig rig (false, true);
    // The notice is there from the start, so the test reaches the data messages without the erase
    // wait.
    rig.ports.eraseDoneAt = 0.0;
    rig.ports.missingAckFor = 10;
    rig.startUpdate();
    // The count is checked before back(), which must not be called on an empty vector. The end of
    // the thread cannot be awaited here, since in this mode the worker stays alive after a
    // failure.
    ASSERT_TRUE (rig.clock.runUntil ([&] { return rig.hub.count (message::UpdateStatus::code) > 0 && rig.hub.statuses().back() == 1; }));
    rig.clock.advance (60000.0);
    deliverAll();

    // The erase message and data messages 1 to 10; the missing acknowledgement for the tenth stops
    // the eleventh.
    EXPECT_EQ (rig.ports.numSent(), 11u) << "nothing sent after the failure";
    const auto statuses = rig.hub.statuses();
    EXPECT_EQ (std::count (statuses.begin(), statuses.end(), 1), 1);
    EXPECT_TRUE (rig.downloader->isThreadRunning()) << "the worker idles";

    // A retry starts again with the erase message and sends the whole image.
    {
        // The idle worker is still running and uses the same records. Resetting eraseDoneTaken
        // makes the notice available again, as it is given once.
        std::lock_guard<std::mutex> l (rig.ports.lock);
        rig.ports.missingAckFor = -1;
        rig.ports.eraseDoneTaken = false;
        rig.ports.sent.clear();
        rig.ports.versionReply = imageVersionReply;
    }
    // The hub stands past the package it served last; without this the retry would get an empty
    // package at once instead of the erase message.
    rig.hub.nextIndex = 0;
    rig.downloader->post (new message::UpdateRequest());
    // The finish request and the version request of the retry. The failed try got as far as
    // neither, so the count starts from 0.
    ASSERT_TRUE (rig.clock.runUntil ([&] { return rig.ports.numRequests() == 2; }));
    ASSERT_EQ (rig.ports.numSent(), (size_t) imagePackages);
    EXPECT_EQ (rig.ports.sent[0].bytes, testPackage (0));
    EXPECT_EQ (rig.ports.sent.back().bytes, testPackage (imagePackages - 1));
    deliverAll();
    EXPECT_NEAR (rig.hub.progress().back(), 0.998259, 1e-6) << "progress starts again from zero";
}

TEST_F (Downloader, stops_promptly_from_every_wait_of_the_worker)
{
    struct Case
    {
        const char* wait;
        bool acknowledgements;
        // -1 marks the row that only searches. It is turned into 0 for the ports, which then never
        // open, and it selects the MIDI id alone instead of a whole update.
        int opensOnAttempt;
        std::function<bool (Rig&)> reached;
    };
    // Each condition holds while the worker is in the named wait. In the last row one attempt and
    // a time of 3 s or more show that the first search is over and the lists are being watched.
    const std::vector<Case> cases {
        { "erase step", false, 1, [] (Rig& r) { return r.ports.numSent() == 1; } },
        { "package pause", false, 1, [] (Rig& r) { return r.ports.numSent() == 100; } },
        { "reconnect pause", false, 0, [] (Rig& r) { return r.ports.numOpened() == 5; } },
        { "version retry pause", false, 1, [] (Rig& r) { return r.ports.numRequests() == 2; } },
        { "idle after a failure", true, 1, [] (Rig& r) { return r.hub.count (message::UpdateStatus::code) > 0 && r.hub.statuses().back() == 1; } },
        { "watch of the port lists", false, -1, [] (Rig& r) { return r.ports.numOpened() == 1 && r.clock.now() >= 3000.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.wait);
        Rig rig (true, c.acknowledgements);
        rig.ports.opensOnAttempt = juce::jmax (0, c.opensOnAttempt);
        if (c.opensOnAttempt < 0)
            rig.downloader->post (new message::MidiIdResponse (0x0039)); // searching, no pedal
        else
            rig.startUpdate();
        ASSERT_TRUE (rig.clock.runUntil ([&] { return c.reached (rig); }));
        // Makes sure that the worker is really blocked on the clock before it is told to stop;
        // otherwise the stop could meet it between two waits.
        ASSERT_TRUE (rig.clock.awaitBlockedThreads (1));

        // The test does not move the clock on before this call, so the stop has to break the wait
        // rather than let it run out.
        EXPECT_TRUE (rig.downloader->stopWorker (1000)) << "the worker ended by itself";
    }
}
