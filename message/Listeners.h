#pragma once

#include "message/Messages.h"

namespace message
{
    /** What every component that receives messages has in common.

        post may be called from any thread: it hands the message to the
        framework's single application queue and returns at once. The
        framework later calls handleMessage on the message thread, first in
        first out across all listeners, one at a time; handleMessage passes
        the message on to processMessage. A message for a listener that has
        been destroyed meanwhile is dropped unread, and after the application
        has asked to quit a posted message is deleted without being delivered.
    */
    class Listener : public juce::MessageListener
    {
    public:
        Listener();
        ~Listener() override = default;

        /** Framework callback, message thread. */
        void handleMessage (const juce::Message& message) override;

        /** Queues the message for this listener; takes ownership. Any thread. */
        virtual void post (BaseMessage* message);

        /** The component's handler, message thread only. */
        virtual void processMessage (const BaseMessage& message) = 0;
    };
} // namespace message

namespace controller
{
    /** The hub every other component sends to. */
    class ControllerIF : public message::Listener
    {
    };
} // namespace controller

namespace message
{
    /** A listener that sends everything it has to say to the Controller. */
    class ControllerLinked : public Listener
    {
    public:
        /** Non-owning; the Controller outlives every other component. */
        controller::ControllerIF* const controller;

    protected:
        explicit ControllerLinked (controller::ControllerIF* hub)
            : controller (hub) {}
    };
} // namespace message

namespace model
{
    /** The component that knows the firmware image. */
    class ModelInterface : public message::ControllerLinked
    {
    public:
        using ControllerLinked::ControllerLinked;

        /** The next package (a copy), advancing the cursor; empty at the end. */
        virtual juce::Array<juce::uint8> getNextPackage() = 0;
        virtual juce::String getProductName() = 0;
        virtual juce::String getVersion() = 0;
        /** The image's identifier as signed decimal text. */
        virtual juce::String getIdentifierText() = 0;
        virtual juce::String getHelpText() = 0;
        /** Restarts the package stream at the first message of the image. */
        virtual void rewind() = 0;
    };
} // namespace model

namespace view
{
    /** The main window and its updater panel. */
    class ViewInterface : public message::ControllerLinked
    {
    public:
        using ControllerLinked::ControllerLinked;
    };
} // namespace view

namespace downloader
{
    /** The component that carries out the update. */
    class DownloaderInterface : public message::ControllerLinked
    {
    public:
        using ControllerLinked::ControllerLinked;
    };
} // namespace downloader
