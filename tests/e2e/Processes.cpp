/*
 * Starts child processes with fork and exec and owns them by pid: an Xvfb server whose display
 * number comes back through a pipe, and programs pointed at such a display. The server is kept
 * once a client connection succeeds; otherwise it is stopped and started again. For a program,
 * isRunning() is the one place that collects an exit status, and waitForExit() polls it until the
 * deadline. Both destructors end and reap a child that is still held.
 */
#include "Processes.h"

#include <X11/Xlib.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e
{
    namespace
    {
        // The pointers borrow the strings' storage, so the words must outlive the result and stay
        // unchanged until exec.
        std::vector<char*> argv (const std::vector<std::string>& words)
        {
            std::vector<char*> result;
            for (auto& w : words)
                result.push_back (const_cast<char*> (w.c_str()));
            // The exec functions find the end of the arguments by this null.
            result.push_back (nullptr);
            return result;
        }
    } // namespace

    namespace
    {
        /** True once a client can open the display: only then is it usable. */
        bool accepts (const juce::String& displayName)
        {
            const auto end = juce::Time::getMillisecondCounter() + 5000;
            while (juce::Time::getMillisecondCounter() < end)
            {
                if (auto* d = XOpenDisplay (displayName.toRawUTF8()))
                {
                    XCloseDisplay (d);
                    return true;
                }
                juce::Thread::sleep (20);
            }
            return false;
        }
    } // namespace

    VirtualDisplay::VirtualDisplay()
    {
        // Another X server starting at the same moment can take the display
        // number Xvfb announced: try again with a fresh server.
        for (int attempt = 0; attempt < 3 && name.isEmpty(); ++attempt)
        {
            start();
            if (name.isNotEmpty() && ! accepts (name))
                stop();
        }
    }

    void VirtualDisplay::start()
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
            const std::vector<std::string> words { "Xvfb", "-displayfd", std::to_string (fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp" };
            auto args = argv (words);
            execvp ("Xvfb", args.data());
            // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied
            // from the parent.
            _exit (127);
        }
        // With the parent's write end open, the read below would never see end of file if Xvfb
        // died without writing.
        close (fds[1]);

        // Xvfb writes the display number it chose once it accepts clients.
        char buffer[32] = {};
        // Blocks until Xvfb writes or exits. The spare byte keeps the text terminated: "99\n"
        // becomes ":99".
        const auto n = read (fds[0], buffer, sizeof (buffer) - 1);
        close (fds[0]);
        if (n > 0)
            name = ":" + juce::String (buffer).trim();
    }

    VirtualDisplay::~VirtualDisplay()
    {
        stop();
    }

    void VirtualDisplay::stop()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
        // Makes a second stop() harmless, and the empty name lets the constructor's loop try
        // again.
        pid = -1;
        name.clear();
    }

    Process::Process (const juce::String& program, const juce::StringArray& arguments, const juce::String& display)
    {
        std::vector<std::string> words { program.toStdString() };
        for (const auto& a : arguments)
            words.push_back (a.toStdString());

        pid = fork();
        if (pid == 0)
        {
            // Set in the child, so the parent's own DISPLAY stays as it was.
            setenv ("DISPLAY", display.toRawUTF8(), 1);
            const int devNull = open ("/dev/null", O_WRONLY);
            dup2 (devNull, 1);
            dup2 (devNull, 2);
            auto args = argv (words);
            // Unlike execvp, this does not search PATH: the program must be given as a path.
            execv (args[0], args.data());
            _exit (127);
        }
    }

    Process::~Process()
    {
        // A stored status means the child is already reaped, and its pid may belong to another
        // process.
        if (pid > 0 && ! status.has_value())
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool Process::isRunning()
    {
        if (status.has_value() || pid <= 0)
            return false;

        int s = 0;
        // WNOHANG returns 0 while the child runs. A child can be reaped only once, so its status
        // is kept for later calls.
        if (waitpid (pid, &s, WNOHANG) == pid)
        {
            // A death by signal follows the shell's convention: SIGKILL (9) gives 137.
            status = WIFEXITED (s) ? WEXITSTATUS (s) : 128 + WTERMSIG (s);
            return false;
        }
        return true;
    }

    void Process::interrupt()
    {
        if (isRunning())
            kill (pid, SIGINT);
    }

    std::optional<int> Process::waitForExit (int realTimeLimitMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) realTimeLimitMs;

        while (isRunning())
        {
            if (juce::Time::getMillisecondCounter() > end)
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
                status = std::nullopt;
                // Stops isRunning() and the destructor from using the reaped pid.
                pid = -1;
                return std::nullopt;
            }
            juce::Thread::sleep (5);
        }
        return status;
    }
} // namespace e2e
