#include "Processes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support
{
    namespace
    {
        std::vector<char*> argv (const std::vector<std::string>& words)
        {
            std::vector<char*> result;
            for (auto& w : words)
                result.push_back (const_cast<char*> (w.c_str()));
            result.push_back (nullptr);
            return result;
        }
    } // namespace

    VirtualDisplay::VirtualDisplay()
    {
        // From :100 up, never :0: a program that finds no DISPLAY (the
        // framework in the in-process tests running beside) tries :0, and
        // would lose its server when this one ends.
        for (int display = 100; display < 200 && name.isEmpty(); ++display)
            start (display);
    }

    void VirtualDisplay::start (int display)
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;

        pid = fork();
        if (pid == 0)
        {
            close (fds[0]);
            const int devNull = open ("/dev/null", O_WRONLY);
            dup2 (devNull, 1);
            dup2 (devNull, 2);
            const std::vector<std::string> words { "Xvfb", ":" + std::to_string (display), "-displayfd", std::to_string (fds[1]),
                                                   "-screen", "0", "1280x1024x24", "-nolisten", "tcp" };
            auto args = argv (words);
            execvp ("Xvfb", args.data());
            _exit (127);
        }
        close (fds[1]);

        // Xvfb writes the display number once it accepts clients, then a
        // newline in a write of its own. The pipe stays open until the
        // newline: closed earlier, Xvfb's second write fails and it ends
        // with "Cannot write display number", leaving no server behind. A
        // display in use makes it end without writing.
        // An Xvfb that never answers is given 30 s, then ended.
        std::string number;
        char c = 0;
        const auto end = juce::Time::getMillisecondCounter() + 30000;
        for (;;)
        {
            const auto now = juce::Time::getMillisecondCounter();
            pollfd readable { fds[0], POLLIN, 0 };
            if (now >= end || poll (&readable, 1, (int) (end - now)) <= 0 || read (fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close (fds[0]);
        if (c == '\n' && ! number.empty())
        {
            name = ":" + juce::String (number);
            return;
        }

        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
        pid = -1;
    }

    VirtualDisplay::~VirtualDisplay()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    Process::Process (const juce::String& program, const juce::StringArray& arguments, const std::optional<juce::String>& display,
                      const Streams& streams)
    {
        std::vector<std::string> words { program.toStdString() };
        for (const auto& a : arguments)
            words.push_back (a.toStdString());

        // Made before the fork: the child only opens and execs.
        const auto path = [] (const juce::File& f) { return (f == juce::File() ? juce::String ("/dev/null") : f.getFullPathName()).toStdString(); };
        const auto outPath = path (streams.out);
        const auto errPath = path (streams.err);

        pid = fork();
        if (pid == 0)
        {
            if (display.has_value() && display->isEmpty())
                unsetenv ("DISPLAY");
            else if (display.has_value())
                setenv ("DISPLAY", display->toRawUTF8(), 1);
            dup2 (open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            // One file for both: one descriptor, so neither overwrites the other.
            if (errPath == outPath)
                dup2 (1, 2);
            else
                dup2 (open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            auto args = argv (words);
            execv (args[0], args.data());
            _exit (127);
        }

        // A descriptor that becomes readable when the child ends: the waits
        // below sleep in poll until then, rather than wake to ask.
        if (pid > 0)
            pidFd = (int) syscall (SYS_pidfd_open, pid, 0);
    }

    Process::~Process()
    {
        if (pid > 0 && ! status.has_value())
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        if (pidFd >= 0)
            close (pidFd);
    }

    bool Process::isRunning()
    {
        if (status.has_value() || pid <= 0)
            return false;

        int s = 0;
        if (waitpid (pid, &s, WNOHANG) == pid)
        {
            status = WIFEXITED (s) ? WEXITSTATUS (s) : 128 + WTERMSIG (s);
            return false;
        }
        return true;
    }

    void Process::interrupt()
    {
        sendSignal (SIGINT);
    }

    void Process::sendSignal (int signalNumber)
    {
        if (isRunning())
            kill (pid, signalNumber);
    }

    bool Process::endsWithin (int realTimeLimitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) std::max (0, realTimeLimitMs);

        while (isRunning())
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= end)
                return false;

            if (pidFd >= 0)
            {
                pollfd ended { pidFd, POLLIN, 0 };
                if (poll (&ended, 1, (int) (end - now)) < 0 && errno != EINTR)
                    return false;
            }
            else
            {
                // No pidfd (a kernel before 5.3): asked again at a slow pace.
                juce::Thread::sleep ((int) std::min<juce::uint32> (20, end - now));
            }
        }
        return true;
    }

    juce::StringArray linesOf (const juce::File& file)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings (false);
        return lines;
    }

    bool Process::waitForFile (const juce::File& file, int realTimeLimitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) std::max (0, realTimeLimitMs);

        // Woken by the file's folder when a file appears in it (written or
        // renamed into place) and by the child's end; asked again at least
        // every 100 ms, should either miss.
        const int folder = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        if (folder >= 0)
            inotify_add_watch (folder, file.getParentDirectory().getFullPathName().toRawUTF8(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);

        bool found = false;
        while (! (found = file.existsAsFile()) && isRunning())
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= end)
                break;

            pollfd events[] { { folder, POLLIN, 0 }, { pidFd, POLLIN, 0 } };
            poll (events, 2, (int) std::min<juce::uint32> (100, end - now));
            char drained[4096];
            while (folder >= 0 && read (folder, drained, sizeof (drained)) > 0)
            {
            }
        }
        if (folder >= 0)
            close (folder);
        return found || file.existsAsFile();
    }

    std::optional<int> Process::waitForExit (int realTimeLimitMs)
    {
        if (endsWithin (realTimeLimitMs))
            return status;

        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        status = std::nullopt;
        pid = -1;
        return std::nullopt;
    }
} // namespace testing_support
