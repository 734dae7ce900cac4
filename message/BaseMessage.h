#pragma once

#include <juce_events/juce_events.h>

namespace message
{
    /** The base of every message the updater's components send each other.

        A message is created with new by its sender and handed to the
        receiver's post; from then on the framework's reference counting owns
        it, and it is delivered on the message thread. Receivers never delete
        messages, and may post the very message they are handling on to
        another listener.
    */
    class BaseMessage : public juce::Message
    {
    public:
        ~BaseMessage() override = default;

        /** True when the other message has the same type code and equal payload. */
        virtual bool equals (const BaseMessage& other) const = 0;

        /** The type code, one per message class. */
        const juce::int32 type;

    protected:
        explicit BaseMessage (juce::int32 typeCode)
            : type (typeCode) {}

        JUCE_DECLARE_NON_COPYABLE (BaseMessage)
    };
} // namespace message
