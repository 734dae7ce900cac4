#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace testing_support
{
    /** What a run of the simulator build left: its exit status and the JSON
        report it writes (the window's state, the pedal's, and each message
        the pedal received). Read on the test's thread, once the run ended. */
    struct SimReport
    {
        struct Received
        {
            double time; // in the run's own time, ms
            juce::MemoryBlock bytes;
            juce::String hex; // upper case, as the report writes it

            int command() const { return bytes.getSize() > 6 ? (int) (juce::uint8) bytes[6] : -1; }
        };

        std::optional<int> status;
        juce::var report;
        std::vector<Received> received;

        static SimReport read (std::optional<int> status, const juce::File& file)
        {
            SimReport run { status, juce::JSON::parse (file), {} };
            if (auto* list = run.report["received"].getArray())
                for (const auto& r : *list)
                {
                    juce::MemoryBlock bytes;
                    bytes.loadFromHexString (r["bytes"].toString());
                    run.received.push_back ({ (double) r["time"], bytes, r["bytes"].toString() });
                }
            return run;
        }

        juce::var window() const { return report["window"]; }
        juce::String statusText() const { return window()["status"].toString(); }
        juce::String device() const { return window()["device"].toString(); }
        juce::String pedal (const char* property) const { return report["pedal"][property].toString(); }

        /** The messages the pedal received with the given command byte. */
        int count (int command) const
        {
            return (int) std::count_if (received.begin(), received.end(), [command] (const Received& r) { return r.command() == command; });
        }

        /** The firmware messages the pedal received: erase (51) and data (52). */
        std::vector<Received> firmware() const
        {
            std::vector<Received> f;
            std::copy_if (received.begin(), received.end(), std::back_inserter (f),
                          [] (const Received& r) { return r.command() == 0x51 || r.command() == 0x52; });
            return f;
        }

        /** The messages the pedal received, in order, as upper-case hex. */
        juce::StringArray receivedHex() const
        {
            juce::StringArray hex;
            for (const auto& r : received)
                hex.add (r.hex);
            return hex;
        }
    };

    /** Polls the report the running simulator build rewrites several times a
        second, until its window state satisfies the predicate; false after
        the real-time limit. The report (a megabyte by the end of an update)
        is read again only once it has been replaced, which the file's
        identity and time tell: reading it at every poll would keep a
        processor busy beside runs that depend on time. */
    inline bool waitForWindow (const juce::File& report, const std::function<bool (const juce::var&)>& predicate, int realTimeLimitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) realTimeLimitMs;
        juce::String seen;
        while (juce::Time::getMillisecondCounter() < end)
        {
            struct stat info
            {
            };
            const auto version = stat (report.getFullPathName().toRawUTF8(), &info) == 0
                                     ? juce::String ((juce::int64) info.st_ino) + ":" + juce::String ((juce::int64) info.st_size) + ":"
                                           + juce::String ((juce::int64) info.st_mtim.tv_sec) + "." + juce::String ((juce::int64) info.st_mtim.tv_nsec)
                                     : juce::String();
            if (version.isNotEmpty() && version != seen)
            {
                seen = version;
                const auto window = juce::JSON::parse (report)["window"];
                if (window.isObject() && predicate (window))
                    return true;
            }
            juce::Thread::sleep (10);
        }
        // What the window showed instead, for the failure's reader.
        std::printf ("the window after %d ms: %s\n", realTimeLimitMs, juce::JSON::toString (juce::JSON::parse (report)["window"], true).toRawUTF8());
        return false;
    }
} // namespace testing_support
