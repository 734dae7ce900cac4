# Reruns the image generator and requires the committed image byte for byte.
# cmake -DGENERATOR=<fwimagegen> -DIMAGE=<committed .syx> -DOUTPUT=<file> -P RebuildsTheImage.cmake

execute_process (COMMAND "${GENERATOR}" "${OUTPUT}" RESULT_VARIABLE result)
if (NOT result EQUAL 0)
    message (FATAL_ERROR "the generator failed (${result})")
endif()

execute_process (COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${IMAGE}" RESULT_VARIABLE different)
if (NOT different EQUAL 0)
    message (FATAL_ERROR "the generator's output differs from ${IMAGE}")
endif()
