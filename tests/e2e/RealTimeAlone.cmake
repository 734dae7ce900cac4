# Run by ctest after the end-to-end tests are discovered: the run in real
# time measures the pacing, so nothing runs beside it. (A test renamed here
# but not there makes ctest stop with an error.)
set_tests_properties ("e2e.SimulatorRun.in_real_time_erases_for_20_seconds_and_sends_data_every_100_ms"
                      PROPERTIES RUN_SERIAL TRUE)
