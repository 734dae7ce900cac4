# Runs the embedding tool on every malformed image of the check's table and
# requires that it fails, naming the first fault exactly as the table says.
# cmake -DEMBED=<fwimageembed> -DWRITER=<fwimagecases> -DWORKDIR=<dir> -P RefusesMalformedImages.cmake

file (REMOVE_RECURSE "${WORKDIR}")
file (MAKE_DIRECTORY "${WORKDIR}")

execute_process (COMMAND "${WRITER}" "${WORKDIR}" RESULT_VARIABLE written)
if (NOT written EQUAL 0)
    message (FATAL_ERROR "could not write the malformed images (${written})")
endif()

file (STRINGS "${WORKDIR}/cases.txt" cases)
set (failures 0)

foreach (line IN LISTS cases)
    string (REPLACE "|" ";" fields "${line}")
    list (GET fields 0 name)
    list (GET fields 1 size)
    list (GET fields 2 count)
    list (GET fields 3 expected)

    execute_process (
        COMMAND "${EMBED}" --image "${WORKDIR}/${name}.syx" --size ${size} --count ${count}
                --product P --version V --identifier 1 --output "${WORKDIR}/${name}.cpp"
        RESULT_VARIABLE result
        ERROR_VARIABLE errors
        OUTPUT_QUIET)

    string (FIND "${errors}" "malformed firmware image, ${expected}" at)
    if (result EQUAL 0 OR at EQUAL -1 OR EXISTS "${WORKDIR}/${name}.cpp")
        math (EXPR failures "${failures} + 1")
        message ("FAIL ${name}: exit ${result}, expected \"${expected}\", got: ${errors}")
    else()
        message ("ok   ${name}: ${errors}")
    endif()
endforeach()

list (LENGTH cases total)
if (total EQUAL 0 OR NOT failures EQUAL 0)
    message (FATAL_ERROR "${failures} of ${total} malformed images were not refused as expected")
endif()
