/*
 * Describes one firmware image behind plain accessors. The base constructor takes the texts and
 * the identifier; a derived constructor then supplies the bytes and their length. Until it does,
 * getData gives null and getSize 0, which Model::imageSize treats as an empty image.
 */
#include "model/Firmware.h"

#include "model/EmbeddedImage.h"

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
