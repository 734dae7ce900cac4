// The view of a run without a window: what it writes to a terminal (one
// progress line rewritten in place) and to a file. In fwtests, in process.

#include <gtest/gtest.h>

#include "support/RecordingController.h"
#include "view/ConsoleView.h"

#include <cstdio>

namespace
{
    /** A console view writing into two temporary files (a stream in memory
        is not portable), fed messages directly as the Controller's queue
        would deliver them. */
    struct Console
    {
        explicit Console (bool progressInPlace)
        {
            out = std::fopen (outFile.getFile().getFullPathName().toRawUTF8(), "w+b");
            err = std::fopen (errFile.getFile().getFullPathName().toRawUTF8(), "w+b");
            view = std::make_unique<view::ConsoleView> (&hub, out, err, progressInPlace);
        }

        ~Console()
        {
            view.reset();
            std::fclose (out);
            std::fclose (err);
        }

        void send (const message::BaseMessage& m) { view->processMessage (m); }

        /** All the stream holds so far; writing goes on at its end. */
        static std::string written (std::FILE* stream)
        {
            std::fflush (stream);
            const long size = std::ftell (stream);
            std::string text ((size_t) juce::jmax (0L, size), '\0');
            std::rewind (stream);
            const auto got = std::fread (text.data(), 1, text.size(), stream);
            text.resize (got);
            std::fseek (stream, 0, SEEK_END);
            return text;
        }
        std::string outWritten() { return written (out); }
        std::string errWritten() { return written (err); }

        juce::ScopedJuceInitialiser_GUI juce; // listeners need the message manager
        testing_support::RecordingController hub;
        juce::TemporaryFile outFile { ".out" }, errFile { ".err" };
        std::FILE* out = nullptr;
        std::FILE* err = nullptr;
        std::unique_ptr<view::ConsoleView> view;
    };

    /** The progress of a whole update as the worker posts it: 40 erase
        steps, then 516 data messages of 517, then the Controller's 1.0. */
    std::vector<double> wholeUpdateProgress()
    {
        std::vector<double> p;
        for (int step = 1; step <= 40; ++step)
            p.push_back (step * 0.0025);
        for (int sent = 1; sent <= 516; ++sent)
            p.push_back ((sent / 517.0 * 90.0 + 10.0) / 100.0);
        p.push_back (1.0);
        return p;
    }
} // namespace

TEST (ConsoleView, writes_each_new_text_once_and_the_progress_a_line_per_tenth_to_a_file)
{
    Console console (false);
    console.send (message::ProductInfoResponse ("This software updater will update your Halden55 firmware to version 1.0.8"));
    console.send (message::UpdateButtonDisable());
    console.send (message::DeviceFound ("Halden55 BOOT"));
    console.send (message::TextMessage (""));
    for (int i = 0; i < 41; ++i)
        console.send (message::TextMessage ("Erasing old FW"));
    for (auto p : wholeUpdateProgress())
        console.send (message::ProgressUpdate (p));
    console.send (message::TextMessage ("Firmware upgrade successful"));

    EXPECT_EQ (console.outWritten(), "This software updater will update your Halden55 firmware to version 1.0.8\n"
                                     "Device: Halden55 BOOT\n"
                                     "Status: Erasing old FW\n"
                                     "Status: Firmware upgrade successful\n");
    EXPECT_EQ (console.errWritten(), "Progress: 10 %\nProgress: 20 %\nProgress: 30 %\nProgress: 40 %\nProgress: 50 %\n"
                                     "Progress: 60 %\nProgress: 70 %\nProgress: 80 %\nProgress: 90 %\nProgress: 100 %\n");
    EXPECT_EQ (console.view->getStatusText(), "Status: Firmware upgrade successful");
    EXPECT_TRUE (console.hub.codes.empty()) << "the view sends nothing of its own";
}

TEST (ConsoleView, rewrites_one_progress_line_in_place_on_a_terminal_and_ends_it_before_a_text)
{
    Console console (true);
    console.send (message::ProgressUpdate (0.003));
    console.send (message::ProgressUpdate (0.003)); // the same figure: not written again
    console.send (message::ProgressUpdate (0.5));
    console.send (message::TextMessage ("Updating to new FW"));
    console.send (message::ProgressUpdate (1.048)); // a reconnection given up: the bar is full, no more
    console.view.reset();

    EXPECT_EQ (console.errWritten(), "\rProgress:   0.3 %\rProgress:  50.0 %\n\rProgress: 100.0 %\n");
    EXPECT_EQ (console.outWritten(), "Status: Updating to new FW\n");
}

TEST (ConsoleView, says_when_the_pedal_is_missing_or_not_in_boot_mode_once_for_each_change)
{
    Console console (false);
    // The search repeats every 2 s: only a change makes a line.
    console.send (message::DeviceNotFound());
    console.send (message::DeviceNotFound());
    console.send (message::DeviceNotFound ("No MIDI system: why"));
    console.send (message::DeviceFound ("Halden55", "Device is not in boot mode"));
    console.send (message::DeviceFound ("Halden55", "Device is not in boot mode"));

    EXPECT_EQ (console.outWritten(), "Device: Not found\nDevice: No MIDI system: why\nDevice: Halden55\nStatus: Device is not in boot mode\n");
}
