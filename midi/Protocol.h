#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The pedal's SysEx conversation, byte by byte: composing the requests the
    updater builds, sorting what arrives, and reading the version reply.

    Every message in either direction starts F0 00 6E 2A hi lo command, where
    00 6E 2A is the maker's manufacturer id and hi lo the pedal model's MIDI
    id. "SysEx data" below means the bytes between F0 and F7.

    Plain functions without state: callable from any thread.
*/
namespace midi::protocol
{
    inline constexpr juce::uint8 sysExStart = 0xf0;
    inline constexpr juce::uint8 sysExEnd = 0xf7;
    inline constexpr juce::uint8 maker[] { 0x00, 0x6e, 0x2a };

    /** Where a whole message carries its command: after F0, the maker's id
        and the MIDI id. */
    inline constexpr int commandPosition = 6;

    /** The command bytes, by who sends them: the updater (the requests, and
        the image's erase and data messages) or the pedal. */
    namespace command
    {
        inline constexpr juce::uint8 identityRequest = 0x00;
        inline constexpr juce::uint8 identityReply = 0x01;
        inline constexpr juce::uint8 versionRequest = 0x03;
        inline constexpr juce::uint8 versionReply = 0x04;
        inline constexpr juce::uint8 erase = 0x51;
        inline constexpr juce::uint8 data = 0x52;
        inline constexpr juce::uint8 eraseDone = 0x53;
        inline constexpr juce::uint8 packageAck = 0x54;
        inline constexpr juce::uint8 finishRequest = 0x55;
    } // namespace command

    /** Whether a whole message, F0 first, is one of the maker's and long
        enough to carry a command. */
    bool isMakersMessage (const juce::uint8* message, int size);

    /** The pedal names its ports "... boot" (in any letter case) when it was
        started in boot mode, the only mode in which it takes new firmware. */
    bool isBootPortName (const juce::String& portName);

    /** The two forms of a request: the long one appends 00 66 77 after the command byte. */
    enum class RequestForm
    {
        shortForm,
        longForm
    };

    /** The whole identity request, F0 ... F7 (8 bytes; 11 in the long form). */
    juce::Array<juce::uint8> identityRequest (juce::uint16 midiId, RequestForm form);

    /** The version request's SysEx data, without F0 and F7 (6 bytes; 9 in the long form). */
    juce::Array<juce::uint8> versionRequestData (juce::uint8 idHigh, juce::uint8 idLow, RequestForm form);

    /** The finish request's SysEx data, without F0 and F7 (6 bytes; it has no long form). */
    juce::Array<juce::uint8> finishRequestData (juce::uint8 idHigh, juce::uint8 idLow);

    /** What an incoming message is to the updater. */
    enum class Incoming
    {
        ignored,       // not ours: not SysEx, too short, another maker or another MIDI id
        identityReply, // command 01
        eraseDone,     // command 53
        packageAck,    // command 54
        reply          // any other command: the answer to a version or finish request
    };

    /** Sorts one complete incoming MIDI message (as the MIDI input hands it
        over: starting with F0, normally ending with F7, which may be missing).
        Never reads outside [message, message + size).
    */
    Incoming classify (const juce::uint8* message, int size, juce::uint16 midiId);

    /** The 7-in-8 unpacking of a reply's payload, the SysEx data after its
        first six bytes: each group is a high-bits byte and up to seven data
        bytes; a group may be cut short by the end.
    */
    juce::Array<juce::uint8> unpackPayload (const juce::Array<juce::uint8>& sysexData);

    /** The version a reply reports. Numeric: the first four unpacked bytes as
        a little-endian signed 32-bit number in decimal. Text: the unpacked
        bytes up to the first zero byte. No answer when the reply is too short
        for a number, or holds no zero byte to end the text.
    */
    std::optional<juce::String> versionText (const juce::Array<juce::uint8>& replySysexData, bool numeric);
} // namespace midi::protocol
