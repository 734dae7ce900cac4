#include "midi/Midi.h"

namespace midi
{
    Midi::Midi (bool, MidiService&, Clock&) {}
} // namespace midi
