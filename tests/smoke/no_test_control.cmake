# Fails when the program at BIN carries the window's test control (the control FIFO that can
# run any script in the page): only tavrin-cbt-client-test may.
file(STRINGS "${BIN}" hits REGEX "TAVRIN_TEST_CONTROL_FIFO")
if(hits)
  message(FATAL_ERROR "${BIN} contains the test control FIFO")
endif()
