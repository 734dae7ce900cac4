// Checks the firmware image and turns it into a C++ source that holds its
// bytes as a constant array, with the descriptor's values beside them. Run by
// the build; a malformed image stops the build with the first fault.
//
// Usage: fwimageembed --image <file.syx> --size <bytes> --count <messages>
//                     [--product <name> --version <text> --identifier <number> --output <file.cpp>]
// Without --output it only checks the image.

#include "ImageCheck.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace
{
    int fail (const std::string& text)
    {
        std::fprintf (stderr, "fwimageembed: error: %s\n", text.c_str());
        return 1;
    }

    bool parseNumber (const std::string& text, long long minimum, long long maximum, long long& result)
    {
        if (text.empty())
            return false;

        errno = 0;
        char* end = nullptr;
        result = std::strtoll (text.c_str(), &end, 0);
        return errno == 0 && *end == 0 && result >= minimum && result <= maximum;
    }

    /** A C++ string literal; octal escapes keep any byte safe. */
    std::string literal (const std::string& text)
    {
        std::string out = "\"";

        for (const auto c : text)
        {
            const auto u = (unsigned char) c;

            if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\' && c != '?')
            {
                out += c;
            }
            else
            {
                char escape[8];
                std::snprintf (escape, sizeof (escape), "\\%03o", u);
                out += escape;
            }
        }

        return out + "\"";
    }

    std::string fileName (const std::string& path)
    {
        const auto slash = path.find_last_of ("/\\");
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }

    std::string source (const std::vector<std::uint8_t>& image, const std::string& imagePath,
                        const std::string& product, const std::string& version, long long identifier)
    {
        std::string s;
        s.reserve (image.size() * 5 + 1024);
        s += "// Generated at build time by fwimageembed from " + fileName (imagePath) + ". Do not edit.\n\n";
        s += "#include \"model/EmbeddedImage.h\"\n\n";
        s += "namespace model::embedded\n{\n";
        s += "    const unsigned char imageBytes[" + std::to_string (image.size()) + "] = {";

        for (std::size_t i = 0; i < image.size(); ++i)
        {
            char byte[8];
            std::snprintf (byte, sizeof (byte), "0x%02X,", image[i]);
            s += (i % 16 == 0 ? "\n        " : "");
            s += byte;
        }

        s += "\n    };\n\n";
        s += "    const int imageSize = " + std::to_string (image.size()) + ";\n";
        s += "    const char* const productName = " + literal (product) + ";\n";
        s += "    const char* const versionText = " + literal (version) + ";\n";
        s += "    const int identifier = " + (identifier == INT_MIN ? std::string ("-2147483647 - 1") : std::to_string (identifier)) + ";\n";
        s += "} // namespace model::embedded\n";
        return s;
    }
} // namespace

int main (int argc, char** argv)
{
    std::map<std::string, std::string> options;

    for (int i = 1; i < argc; i += 2)
    {
        const std::string key = argv[i];

        if (key.rfind ("--", 0) != 0 || i + 1 >= argc)
            return fail ("usage: fwimageembed --image <file.syx> --size <bytes> --count <messages> "
                         "[--product <name> --version <text> --identifier <number> --output <file.cpp>]");

        options[key.substr (2)] = argv[i + 1];
    }

    long long expectedSize = 0, expectedCount = 0, identifier = 0;

    if (! parseNumber (options["size"], 1, INT_MAX, expectedSize))
        return fail ("--size needs the expected image size in bytes, got \"" + options["size"] + "\"");

    if (! parseNumber (options["count"], 1, INT_MAX, expectedCount))
        return fail ("--count needs the expected number of messages, got \"" + options["count"] + "\"");

    const auto& imagePath = options["image"];
    std::ifstream in (imagePath, std::ios::binary);

    if (imagePath.empty() || ! in)
        return fail ("cannot read the firmware image \"" + imagePath + "\"");

    const std::vector<std::uint8_t> image ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    const auto fault = imagecheck::findFirstFault (image, (std::size_t) expectedSize, (std::size_t) expectedCount);

    if (fault.found)
        return fail (imagePath + ": malformed firmware image, " + imagecheck::describe (fault));

    const auto& outputPath = options["output"];

    if (outputPath.empty())
        return 0;

    if (options["product"].empty() || options["version"].empty())
        return fail ("--product and --version must name the image's product and version");

    if (! parseNumber (options["identifier"], INT_MIN, INT_MAX, identifier))
        return fail ("--identifier needs the firmware identifier as a signed 32-bit number, got \"" + options["identifier"] + "\"");

    // Written aside and renamed, so that a failed run never leaves a
    // half-written source that looks up to date.
    const auto temporary = outputPath + ".part";
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        const auto text = source (image, imagePath, options["product"], options["version"], identifier);
        out.write (text.data(), (std::streamsize) text.size());
        out.close();

        if (! out)
            return fail ("cannot write " + temporary);
    }

    if (std::rename (temporary.c_str(), outputPath.c_str()) != 0)
        return fail ("cannot rename " + temporary + " to " + outputPath);

    return 0;
}
