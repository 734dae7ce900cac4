/*
 * Collects stamped lines in memory and writes them to the file in batches. add puts a line in the
 * kept list, and flush, called by the log's thread, by the destructor or from outside, swaps that
 * list out and writes it. The thread runs only when the file could be opened.
 */
#include "runtime/RunLog.h"

namespace runtime
{
    namespace
    {
        constexpr int writePeriodMs = 250;
        constexpr int stopTimeoutMs = 2000;
    } // namespace

    RunLog::RunLog (const juce::File& file, Clock& runClock)
        : juce::Thread ("Run log")
        , clock (runClock)
    {
        // FileOutputStream appends to an existing file.
        auto out = std::make_unique<juce::FileOutputStream> (file);
        if (out->openedOk())
        {
            stream = std::move (out);
            startThread();
        }
    }

    RunLog::~RunLog()
    {
        stopThread (stopTimeoutMs);
        flush();
    }

    void RunLog::add (const juce::String& text)
    {
        // Stamped before the lock is taken, so the time is that of the call even if the thread has
        // to wait here.
        Line line { juce::Time::currentTimeMillis(), clock.now(), text };
        const std::lock_guard<std::mutex> lock (keeping);
        kept.push_back (std::move (line));
    }

    void RunLog::run()
    {
        while (! threadShouldExit())
        {
            wait (writePeriodMs);
            flush();
        }
    }

    void RunLog::flush()
    {
        // Held from the swap to the end of the writing, so two flushes cannot put their batches
        // into the file in the wrong order. It is taken before keeping, which is released before
        // the disk is touched.
        const std::lock_guard<std::mutex> writer (writing);

        std::vector<Line> lines;
        {
            const std::lock_guard<std::mutex> lock (keeping);
            lines.swap (kept);
        }

        if (stream == nullptr || lines.empty())
            return;

        for (const auto& line : lines)
        {
            const juce::Time time (line.wallMilliseconds);
            *stream << time.formatted ("%Y-%m-%d %H:%M:%S.")
                    << juce::String (time.getMilliseconds()).paddedLeft ('0', 3)
                    << juce::String::formatted (" %12.3f ", line.clockMilliseconds)
                    << line.text << "\n";
        }
        stream->flush();
    }
} // namespace runtime
