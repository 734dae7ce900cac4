# Run by ctest after the end-to-end tests are discovered: the run in real
# time measures the pacing, so nothing runs beside it. (A test renamed here
# but not there makes ctest stop with an error.)
#
# Its trait "alone" (a label added to the executable's) keeps it out of the
# ThreadSanitizer step: its threads and messages are those of the scaled
# runs, which that step checks; there it would only take 80 s more with
# nothing beside it, its pacing slowed by the sanitizer. It runs in the step
# that runs every test.
set_tests_properties ("e2e.SimulatorRun.in_real_time_erases_for_20_seconds_and_sends_data_every_100_ms"
                      PROPERTIES RUN_SERIAL TRUE LABELS alone)
