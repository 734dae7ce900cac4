/*
 * Carries one simulated device over USB by driving a Linux gadget. publishPorts names the gadget,
 * plugs it in, waits for its sound card, opens the card's raw MIDI node and starts a reader
 * thread. That thread parses the host's bytes into messages for the device, while sendToHost
 * writes the device's bytes to the same node in its caller's thread. withdrawPorts goes the other
 * way: it stops the reader, closes the node and unplugs. One lock guards the current device, node
 * and thread.
 */
#include "sim/UsbGadgetPorts.h"
#include "sim/MidiByteStream.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace sim
{
    namespace
    {
        // How long the kernel may take to make the gadget's card and node
        // after a plug-in; the node's open fails with EBUSY for a moment.
        constexpr int appearMilliseconds = 5000;
        constexpr int retryMilliseconds = 20;
        // A full output buffer towards the host empties as the host polls;
        // the pedal's answers are a few bytes.
        constexpr int writeAttempts = 200;

        void complain (const juce::String& why)
        {
            std::cerr << "usb gadget: " << why << std::endl;
        }

        /** Writes the text to a configfs or sysfs attribute in one write, as
            the kernel takes it; false with errno set when it refuses. */
        bool writeAttribute (const juce::File& file, const juce::String& text)
        {
            // Without O_CREAT a missing attribute makes the open fail instead of creating a file.
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return false;
            const auto utf8 = text.toStdString();
            const bool ok = ::write (fd, utf8.data(), utf8.size()) == (ssize_t) utf8.size();
            // Kept across close(), which may set errno itself; the callers print errno as the
            // reason.
            const int error = errno;
            ::close (fd);
            errno = error;
            return ok;
        }

        juce::File midiFunctionOf (const juce::File& gadget)
        {
            // With several midi.* functions the first one found is used. With none the result is
            // an empty File, which isAvailable sees as no directory.
            const auto functions = gadget.getChildFile ("functions").findChildFiles (juce::File::findDirectories, false, "midi.*");
            return functions.isEmpty() ? juce::File() : functions.getFirst();
        }

        /** The card number whose ALSA id is the given one, or -1. */
        int findCard (const juce::String& id)
        {
            // "card1" gives the number 1. The folder also holds links named after card ids, so the
            // digits are checked before the id is read.
            for (const auto& card : juce::File ("/proc/asound").findChildFiles (juce::File::findDirectories, false, "card*"))
            {
                const auto number = card.getFileName().substring (4);
                if (number.containsOnly ("0123456789") && card.getChildFile ("id").loadFileAsString().trim() == id)
                    return number.getIntValue();
            }
            return -1;
        }
    } // namespace

    struct UsbGadgetPorts::Link
    {
        Link (const juce::String& folder, const juce::String& u, runtime::Clock& c, int every)
            : gadget (folder)
            , udc (u)
            , clock (c)
            , readEvery (juce::jmax (1, every))
        {
        }

        // Runs on the reader thread. Device and node come as arguments, so the loop itself needs
        // no lock; the device may still take it by answering through sendToHost.
        void read (MidiDevice& target, int fromNode)
        {
            // One stream for the thread's whole life, so the two halves of a message split between
            // reads go through the same parser.
            MidiByteStream stream;
            const auto deliver = [&target] (const juce::MidiMessage& m) { target.handleMessageFromHost (m); };
            juce::uint8 buffer[4096];

            while (! stopReading)
            {
                // Everything the node holds, then a pause: what arrives in
                // the pause waits in the gadget's buffer (f_midi drops what
                // does not fit; the pedal's record then shows the loss).
                for (;;)
                {
                    // The node is non-blocking: once it is empty, read() gives -1 and the inner
                    // loop ends. Other errors end it too, and the node is tried again after the
                    // pause.
                    const auto n = ::read (fromNode, buffer, sizeof (buffer));
                    if (n <= 0)
                        break;
                    stream.feed (buffer, (size_t) n, deliver);
                }
                clock.sleep (readEvery);
            }
        }

        const juce::File gadget;
        const juce::String udc;
        runtime::Clock& clock;
        const int readEvery;

        std::mutex lock;
        MidiDevice* device = nullptr; // guarded by lock
        int node = -1;                // guarded by lock
        std::thread reader;           // guarded by lock
        // Atomic because the reader polls it without the lock. It is looked at once per round, so
        // stopping can take one readEvery pause.
        std::atomic<bool> stopReading { false };
    };

    UsbGadgetPorts::UsbGadgetPorts (const juce::String& gadgetFolder, const juce::String& udc, runtime::Clock& clock, int readEveryMilliseconds)
        : link (std::make_unique<Link> (gadgetFolder, udc, clock, readEveryMilliseconds))
    {
    }

    UsbGadgetPorts::~UsbGadgetPorts()
    {
        // The pointer is copied out first because withdrawPorts takes the same non-recursive lock.
        // A device still published must outlive this call, as the reader may be inside it until
        // joined.
        MidiDevice* device = nullptr;
        {
            const std::lock_guard<std::mutex> l (link->lock);
            device = link->device;
        }
        if (device != nullptr)
            withdrawPorts (*device);
    }

    bool UsbGadgetPorts::isAvailable (const juce::String& gadgetFolder, juce::String& whyNot)
    {
        const juce::File gadget (gadgetFolder);
        if (::access (gadget.getChildFile ("UDC").getFullPathName().toRawUTF8(), W_OK) != 0)
        {
            whyNot = "no USB gadget to use at " + gadgetFolder + " (its UDC file must be there and writable: configfs, as root)";
            return false;
        }
        if (! midiFunctionOf (gadget).isDirectory())
        {
            whyNot = "the USB gadget at " + gadgetFolder + " has no MIDI function (functions/midi.*)";
            return false;
        }
        return true;
    }

    bool UsbGadgetPorts::publishPorts (MidiDevice& device, const juce::String& hostInputName, const juce::String&)
    {
        {
            const std::lock_guard<std::mutex> l (link->lock);
            if (link->device != nullptr && link->device != &device)
            {
                complain ("the gadget carries one device only");
                return false;
            }
        }
        // A device that publishes again is unplugged first, so the host sees a fresh plug-in; for
        // one not yet published this does nothing.
        withdrawPorts (device);

        const auto& gadget = link->gadget;
        // Written before plugging in, because the host reads the strings as it enumerates the
        // gadget. USB has one product string for both directions, so the output name goes unused.
        if (! writeAttribute (gadget.getChildFile ("strings/0x409/product"), hostInputName))
        {
            complain ("cannot write the product string: " + juce::String (std::strerror (errno)));
            return false;
        }
        if (! writeAttribute (gadget.getChildFile ("UDC"), link->udc))
        {
            complain ("cannot plug into " + link->udc + ": " + juce::String (std::strerror (errno)));
            return false;
        }

        // The gadget's own card, found by its id, and its rawmidi node.
        const auto id = midiFunctionOf (gadget).getChildFile ("id").loadFileAsString().trim();
        int node = -1;
        juce::String why = "no card with the id " + id;
        // Counts only the sleeps: from 0 to 5000 in steps of 20 makes at most 251 tries. The last
        // reason stays in why, telling a missing card from a node that would not open.
        for (int waited = 0; node < 0 && waited <= appearMilliseconds; waited += retryMilliseconds)
        {
            const int card = findCard (id);
            if (card >= 0)
            {
                const auto path = "/dev/snd/midiC" + juce::String (card) + "D0";
                // One descriptor serves both directions. Non-blocking, so the reader gets back to
                // its stop flag and sendToHost does not hang while holding the lock.
                node = ::open (path.toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (node < 0)
                    why = path + ": " + juce::String (std::strerror (errno));
            }
            if (node < 0)
                link->clock.sleep (retryMilliseconds);
        }
        if (node < 0)
        {
            complain ("plugged in, but " + why);
            // An empty line in UDC unbinds the gadget, so a failed publish does not leave it
            // plugged in.
            writeAttribute (gadget.getChildFile ("UDC"), "\n");
            return false;
        }

        const std::lock_guard<std::mutex> l (link->lock);
        link->device = &device;
        link->node = node;
        // Cleared before the thread starts: an earlier withdrawal leaves it true, and the new
        // reader would end at once.
        link->stopReading = false;
        link->reader = std::thread ([this, &device, node] { link->read (device, node); });
        return true;
    }

    void UsbGadgetPorts::withdrawPorts (MidiDevice& device)
    {
        int node = -1;
        std::thread reader;
        {
            const std::lock_guard<std::mutex> l (link->lock);
            if (link->device != &device)
                return;
            // From here on sendToHost drops messages and a second withdrawal returns early. As
            // sendToHost writes under this lock, no write can be under way when the node is closed
            // below.
            link->device = nullptr;
            node = link->node;
            link->node = -1;
            reader = std::move (link->reader);
        }

        // Joined outside the lock: the reader may be in the device's handler, waiting for the lock
        // in sendToHost, and would never finish. For the same reason this must not be called on
        // the reader thread, which cannot join itself.
        link->stopReading = true;
        if (reader.joinable())
            reader.join();
        // The kernel frees the gadget's card on the unplug only once its node is closed.
        ::close (node);
        if (! writeAttribute (link->gadget.getChildFile ("UDC"), "\n"))
            complain ("cannot unplug: " + juce::String (std::strerror (errno)));
    }

    void UsbGadgetPorts::sendToHost (MidiDevice& device, const juce::MidiMessage& message)
    {
        // Held for the whole message, so that the bytes of two senders do not mix and the node
        // stays open.
        const std::lock_guard<std::mutex> l (link->lock);
        if (link->device != &device || link->node < 0)
            return;

        const auto* bytes = message.getRawData();
        auto left = (size_t) message.getRawDataSize();
        // A write may take only part: after 2 of 3 bytes, the next attempt sends the third. A host
        // that does not poll costs 200 waits of 1 ms, then the rest is given up.
        for (int attempt = 0; left > 0 && attempt < writeAttempts; ++attempt)
        {
            const auto n = ::write (link->node, bytes, left);
            if (n > 0)
            {
                bytes += n;
                left -= (size_t) n;
            }
            else if (n < 0 && errno != EAGAIN)
            {
                // Only a full buffer is worth waiting for; other errors end the message here.
                break;
            }
            else
            {
                link->clock.sleep (1);
            }
        }
        if (left > 0)
            complain ("a message to the host was cut short: " + juce::String (std::strerror (errno)));
    }
} // namespace sim
