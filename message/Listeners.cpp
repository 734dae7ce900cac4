#include "message/Listeners.h"

namespace message
{
    Listener::Listener()
    {
        // The framework makes a listener's weak-reference block lazily, on
        // its first post, without a lock; the Downloader's worker (a search
        // result) and the message thread may post a listener's first
        // messages at the same moment. Made here, on the constructing
        // thread, the block is only read by the posts that follow.
        const juce::WeakReference<juce::MessageListener> madeNow (this);
    }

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
