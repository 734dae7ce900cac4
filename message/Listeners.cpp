#include "message/Listeners.h"

namespace message
{
    void Listener::handleMessage (const juce::Message& message)
    {
        // Only BaseMessages are ever posted through post; anything else that
        // reaches this listener is not ours to interpret.
        if (auto* m = dynamic_cast<const BaseMessage*> (&message))
            processMessage (*m);
    }

    void Listener::post (BaseMessage* message)
    {
        if (message != nullptr)
            postMessage (message);
    }
} // namespace message
