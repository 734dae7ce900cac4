# Writes the owner's instructions for the packages from the README, their one
# home: its parts "Updating your pedal" and "Troubleshooting", as Markdown
# text, with links inside the README reduced to their words.
#
#   cmake -DREADME=README.md -DOUTPUT=FILE [-DCRLF=ON] [-DSUPPORT=ADDRESS] -P owner-instructions.cmake
#
# CRLF=ON writes the line ends Windows' own editors want. SUPPORT, where the
# build names one, replaces "the pedal's maker" in the sentence that says
# where to send the log.

file (READ "${README}" readme)

set (text "")
foreach (part IN ITEMS "Updating your pedal" "Troubleshooting")
    string (FIND "${readme}" "\n## ${part}\n" start)
    if (start LESS 0)
        message (FATAL_ERROR "${README} has no part \"${part}\"")
    endif()
    math (EXPR start "${start} + 1")
    string (SUBSTRING "${readme}" ${start} -1 rest)
    # The part ends where the next part of the same level begins.
    string (FIND "${rest}" "\n## " end)
    if (end GREATER 0)
        string (SUBSTRING "${rest}" 0 ${end} rest)
    endif()
    string (APPEND text "${rest}\n")
endforeach()

string (REGEX REPLACE "\\[([^]]*)\\]\\(#[^)]*\\)" "\\1" text "${text}")
if (SUPPORT)
    string (REPLACE "Send that file with a request for help to the pedal's maker"
                    "Send that file with a request for help to ${SUPPORT}" text "${text}")
endif()
string (PREPEND text "Firmware Updater: updating the Halden55 pedal\n\n")

if (CRLF)
    string (REPLACE "\n" "\r\n" text "${text}")
endif()

# Written only when it changed, so that what is made from it is not made again.
file (WRITE "${OUTPUT}.new" "${text}")
file (COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file (REMOVE "${OUTPUT}.new")
