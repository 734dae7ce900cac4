#pragma once

#include "controller/Controller.h"
#include "downloader/Downloader.h"
#include "midi/Midi.h"
#include "model/Firmware.h"
#include "model/Model.h"
#include "support/ManualClock.h"
#include "support/RecordingListeners.h"

#include <memory>

namespace testing_support
{
    /** The updater's whole path in one process, on the driven clock: the real
        Controller, Model (with the embedded image), port layer and
        Downloader over the MIDI service given, the pedal's side being the
        test's. A recording view keeps what the window was sent, unless the
        run is shown in a view of the test's own. Built, driven and destroyed
        on the test's thread, the message thread, which drives the clock; the
        clock watches the Downloader's worker, which a message starts. */
    class UpdateRig
    {
    public:
        UpdateRig (ManualClock& clock, midi::MidiService& service, controller::RunKind run = controller::RunKind::automatic);
        ~UpdateRig();

        /** Shows the run in a view of this type instead of the recording
            one; the rig owns it, and stops the worker before it goes. */
        template <typename View>
        View& showIn()
        {
            auto owned = std::make_unique<View> (&controller);
            auto& shown = *owned;
            ownView = std::move (owned);
            controller.setView (&shown);
            return shown;
        }

        /** The last status text the recording view was sent, once it is an outcome. */
        juce::String outcome() const;

        /** The device lines of every DeviceFound, or every DeviceNotFound, the recording view was sent. */
        juce::StringArray texts (int type) const;

        /** Every device line the recording view was sent, found or not, in order. */
        juce::StringArray deviceLines() const;

        bool received (int type) const;

        FirmwareClass firmware;
        DeliveryLog log;
        controller::Controller controller;
        RecordingView view { "view", log, &controller };
        model::Model model { &controller, &firmware, model::ImageVersion::identifier };
        midi::Midi midi;

    private:
        std::unique_ptr<view::ViewInterface> ownView;

    public:
        // Last: destroyed first, which stops its worker.
        std::unique_ptr<downloader::Downloader> downloader;
    };
} // namespace testing_support
