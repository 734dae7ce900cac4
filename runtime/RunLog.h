#pragma once

#include "runtime/Clock.h"

#include <mutex>
#include <vector>

namespace runtime
{
    /** The support log of one run (--log FILE): lines stamped with the
        computer's date and time and the run's clock, appended to the file.

        add is called from any thread, the Downloader's worker and the MIDI
        input thread included: it only stamps the line and keeps it under a
        short lock. The file is written by the log's own thread, "Run log",
        a few times a second and when the log is destroyed, so that no thread
        that paces the pedal ever waits for the disk.
    */
    class RunLog final : private juce::Thread
    {
    public:
        /** Opens the file for appending; see openedOk. The clock must outlive the log. */
        RunLog (const juce::File& file, Clock& clock);
        /** Writes every line still kept, then closes the file. */
        ~RunLog() override;

        bool openedOk() const { return stream != nullptr; }

        /** Keeps one line for the writer; any thread. */
        void add (const juce::String& text);

        /** Writes what is kept now, on the calling thread; for the end of a run. */
        void flush();

    private:
        struct Line
        {
            juce::int64 wallMilliseconds; // since 1970, the computer's clock
            double clockMilliseconds;     // the run's clock
            juce::String text;
        };

        void run() override;

        Clock& clock;
        std::unique_ptr<juce::FileOutputStream> stream; // written under `writing`
        std::mutex writing;                             // one writer at a time: the log's thread or flush

        std::mutex keeping;     // guards kept
        std::vector<Line> kept; // lines not yet written
    };
} // namespace runtime
