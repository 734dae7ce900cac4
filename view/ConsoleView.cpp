#include "view/ConsoleView.h"

namespace view
{
    ConsoleView::ConsoleView (controller::ControllerIF* hub, std::FILE* textOut, std::FILE* progressStream, bool inPlace)
        : ViewInterface (hub)
        , out (textOut)
        , progressOut (progressStream)
        , progressInPlace (inPlace)
    {
    }

    ConsoleView::~ConsoleView()
    {
        endProgressLine();
    }

    void ConsoleView::processMessage (const message::BaseMessage& m)
    {
        using namespace message;

        switch (m.type)
        {
            case ProductInfoResponse::code:
                if (auto* info = dynamic_cast<const ProductInfoResponse*> (&m))
                {
                    intro = info->text;
                    printLine (intro);
                }
                break;

            case TextMessage::code:
                if (auto* text = dynamic_cast<const TextMessage*> (&m))
                    showStatus (text->text);
                break;

            case ProgressUpdate::code:
                if (auto* update = dynamic_cast<const ProgressUpdate*> (&m))
                    showProgress (update->progress);
                break;

            case DeviceNotFound::code:
                if (auto* notFound = dynamic_cast<const DeviceNotFound*> (&m))
                    showDevice (notFound->reason.isEmpty() ? juce::String ("Not found") : notFound->reason);
                break;

            case DeviceFound::code:
                if (auto* found = dynamic_cast<const DeviceFound*> (&m))
                {
                    // The Controller's remark, as the window shows it.
                    showDevice (found->deviceName);
                    showStatus (found->remark);
                }
                break;

            default:
                // The update button and the help window have no counterpart here.
                break;
        }
    }

    void ConsoleView::showDevice (const juce::String& text)
    {
        // A search may find the same again (other ports came or went, a
        // port in use is asked again): a line is written only when what it
        // found changes.
        const auto line = "Device: " + text;
        if (line == device)
            return;

        device = line;
        printLine (device);
    }

    void ConsoleView::showStatus (const juce::String& text)
    {
        // The worker repeats "Erasing old FW" at every erase step, and an
        // update clears the text first: a line is written only for a new text.
        const auto line = "Status: " + text;
        if (text.isEmpty() || line == status)
            return;

        status = line;
        printLine (status);
    }

    void ConsoleView::showProgress (double fraction)
    {
        progress = fraction;
        const double shown = juce::jlimit (0.0, 1.0, fraction);

        if (progressInPlace)
        {
            const int permille = juce::roundToInt (shown * 1000.0);
            if (permille == lastPermille)
                return;

            lastPermille = permille;
            std::fprintf (progressOut, "\rProgress: %5.1f %%", permille / 10.0);
            std::fflush (progressOut);
            progressLineOpen = true;
            return;
        }

        const int tenth = (int) std::floor (shown * 10.0 + 1e-9);
        if (tenth <= lastTenth)
            return;

        lastTenth = tenth;
        std::fprintf (progressOut, "Progress: %d %%\n", tenth * 10);
        std::fflush (progressOut);
    }

    void ConsoleView::endProgressLine()
    {
        if (! progressLineOpen)
            return;

        std::fputc ('\n', progressOut);
        std::fflush (progressOut);
        progressLineOpen = false;
        lastPermille = -1;
    }

    void ConsoleView::printLine (const juce::String& text)
    {
        // A text never continues the progress line on the same terminal.
        endProgressLine();
        std::fprintf (out, "%s\n", text.toRawUTF8());
        std::fflush (out);
    }
} // namespace view
