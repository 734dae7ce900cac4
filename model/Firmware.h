#pragma once

#include <juce_core/juce_core.h>

/** PLACEHOLDER until the firmware image lands. */
class FirmwareBaseClass
{
public:
    FirmwareBaseClass (const juce::String& product, const juce::String& versionText, int firmwareIdentifier)
        : productName (product), version (versionText), identifier (firmwareIdentifier)
    {
    }
    virtual ~FirmwareBaseClass() = default;

    virtual const juce::uint8* getData() const { return data; }
    virtual int getSize() const { return size; }

protected:
    const juce::uint8* data = nullptr;
    juce::int32 size = 0;
    juce::String productName;
    juce::String version;
    juce::int32 identifier;
};

class FirmwareClass final : public FirmwareBaseClass
{
public:
    FirmwareClass() : FirmwareBaseClass ("Halden55", "1.0.8", 0x10023001) {}
};
