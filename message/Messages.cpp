/*
 * Compares two messages by value: the cast yields null for another class, so unlike messages
 * compare unequal before any payload field is read.
 */
#include "message/Messages.h"

namespace message
{
    bool SVNUpdate::equals (const BaseMessage& other) const
    {
        auto* o = dynamic_cast<const SVNUpdate*> (&other);
        return o != nullptr && o->type == type && o->version == version && o->source == source;
    }

    bool NextPackageResponse::equals (const BaseMessage& other) const
    {
        auto* o = dynamic_cast<const NextPackageResponse*> (&other);
        return o != nullptr && o->type == type && o->index == index && o->count == count && o->data == data;
    }
} // namespace message
