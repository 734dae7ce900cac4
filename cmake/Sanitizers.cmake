# Sanitizer and fuzzing builds, each in a build folder of its own
# (scripts/sanitize.sh drives them):
#
#   -DFW_SANITIZE=address;undefined   AddressSanitizer with UndefinedBehaviorSanitizer
#   -DFW_SANITIZE=thread              ThreadSanitizer
#   -DFW_FUZZ=ON                      libFuzzer targets (fuzz/); needs clang
#
# The flags apply to everything compiled in the build, JUCE's module sources
# included: ThreadSanitizer only sees the hand-overs between the MIDI thread,
# the Downloader's worker and the message thread when the framework's locks,
# events and queues are instrumented too, and AddressSanitizer then checks
# the framework's buffers that our code fills and reads.

set (FW_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, \"address;undefined\" or \"thread\"")
option (FW_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

set (fw_sanitizers ${FW_SANITIZE})

if (FW_FUZZ)
    if (NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message (FATAL_ERROR "FW_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14")
    endif()
    if (NOT fw_sanitizers)
        set (fw_sanitizers address undefined)
    endif()
endif()

if (fw_sanitizers)
    if ("thread" IN_LIST fw_sanitizers AND "address" IN_LIST fw_sanitizers)
        message (FATAL_ERROR "FW_SANITIZE: thread and address cannot be combined")
    endif()

    list (JOIN fw_sanitizers "," fw_sanitizer_list)
    message (STATUS "Sanitizers: ${fw_sanitizer_list}")

    # Frame pointers give whole stacks in the reports at little cost.
    add_compile_options ("-fsanitize=${fw_sanitizer_list}" -fno-omit-frame-pointer)
    add_link_options ("-fsanitize=${fw_sanitizer_list}")

    if ("address" IN_LIST fw_sanitizers AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
        # JUCE loads libX11 with dlopen and unloads it at shutdown; what
        # Xlib still holds in its own static data then looks leaked to
        # LeakSanitizer (the data is unmapped before the leak check), with
        # stacks in an unknown module that no suppression can name. Linking
        # it keeps it mapped until the process ends, so that leak checking
        # stays on for everything else.
        add_link_options ("LINKER:--push-state,--no-as-needed" -lX11 "LINKER:--pop-state")
    endif()

    if (FW_FUZZ)
        # Coverage for libFuzzer in every object; only the fuzz targets link
        # libFuzzer's own main (fuzz/CMakeLists.txt).
        add_compile_options (-fsanitize=fuzzer-no-link)
    endif()
endif()
