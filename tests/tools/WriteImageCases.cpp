// Writes each malformed image of the check's test table to <dir>/<name>.syx
// and a list <dir>/cases.txt ("name|size|count|expected fault" per line), for
// the CTest test that runs the build's embedding tool on every one of them.

#include "ImageCheck.h"
#include "ImageCheckCases.h"

#include <cstdio>
#include <fstream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: fwimagecases <directory>\n");
        return 2;
    }

    const std::string dir = argv[1];
    std::ofstream list (dir + "/cases.txt", std::ios::trunc);

    for (const auto& c : image_tool_cases::malformedImages())
    {
        std::ofstream image (dir + "/" + c.name + ".syx", std::ios::binary | std::ios::trunc);
        image.write (reinterpret_cast<const char*> (c.bytes.data()), (std::streamsize) c.bytes.size());

        imagecheck::Fault expected { true, c.messageIndex, c.offset, c.what };
        list << c.name << '|' << c.expectedSize << '|' << c.expectedCount << '|' << imagecheck::describe (expected) << '\n';

        if (! image)
            return 1;
    }

    return list ? 0 : 1;
}
