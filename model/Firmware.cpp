#include "model/Firmware.h"

#include "model/EmbeddedImage.h"

#include <algorithm>

namespace model
{
    const juce::uint8* endOfMessage (const juce::uint8* from, const juce::uint8* end)
    {
        constexpr juce::uint8 sysexEnd = 0xF7;
        const auto* last = std::find (from, end, sysexEnd);
        return last == end ? end : last + 1;
    }

    std::vector<juce::Array<juce::uint8>> messagesOf (const FirmwareBaseClass& image)
    {
        std::vector<juce::Array<juce::uint8>> messages;
        if (image.getData() == nullptr || image.getSize() <= 0)
            return messages;

        const auto* const end = image.getData() + image.getSize();
        for (const auto* from = image.getData(); from < end;)
        {
            const auto* const next = endOfMessage (from, end);
            messages.emplace_back (from, (int) (next - from));
            from = next;
        }
        return messages;
    }
} // namespace model

FirmwareBaseClass::FirmwareBaseClass (const juce::String& product, const juce::String& versionText, int firmwareIdentifier)
    : productName (product)
    , version (versionText)
    , identifier (firmwareIdentifier)
{
}

FirmwareBaseClass::~FirmwareBaseClass() = default;

const juce::uint8* FirmwareBaseClass::getData() const { return data; }
int FirmwareBaseClass::getSize() const { return size; }
juce::String FirmwareBaseClass::getProductName() const { return productName; }
void FirmwareBaseClass::setProductName (const juce::String& newName) { productName = newName; }
juce::String FirmwareBaseClass::getVersion() const { return version; }
int FirmwareBaseClass::getIdentifier() const { return identifier; }
void FirmwareBaseClass::setTag (int newTag) { tag = newTag; }
int FirmwareBaseClass::getTag() const { return tag; }

// The values come from model/CMakeLists.txt, beside the image file they
// describe, through the source the build generates from that file.
FirmwareClass::FirmwareClass()
    : FirmwareBaseClass (juce::String::fromUTF8 (model::embedded::productName),
                         juce::String::fromUTF8 (model::embedded::versionText),
                         model::embedded::identifier)
{
    // Only the address is stored, nothing is copied. Both fields must describe the same array,
    // because Model finds the end of the bytes as data plus size.
    data = model::embedded::imageBytes;
    size = model::embedded::imageSize;
}
