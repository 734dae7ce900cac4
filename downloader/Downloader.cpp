#include "downloader/Downloader.h"

namespace downloader
{
    Downloader::Downloader (controller::ControllerIF* hub, midi::MidiIf*, bool, bool, bool, bool, midi::Clock&)
        : DownloaderInterface (hub), juce::Thread ("Downloader")
    {
    }

    Downloader::~Downloader()
    {
        stopThread (2500);
    }

    void Downloader::processMessage (const message::BaseMessage& m)
    {
        if (m.type == message::MidiIdResponse::code)
            controller->post (new message::DeviceNotFound());
    }
} // namespace downloader
