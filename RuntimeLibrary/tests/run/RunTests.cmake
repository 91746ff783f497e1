# Sequence runs end to end: the built VormRuntime on pipes with the simulated D-PDU API, DDP
# containers made by vorm-make-ddp.
vorm_add_test(RuntimeLibrary_run_tests
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/RunFixture.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/RunE2eTest.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/../e2e/RuntimeProcess.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/../e2e/TransferFixture.cpp
              DEPS vorm_extension_harness RuntimeTestSupport TIMEOUT 900
              PROGRAMS VORM_RUNTIME_PROGRAM=VormRuntime VORM_MAKE_DDP_PROGRAM=vorm-make-ddp
                       VORM_SEND_REQUEST_PROGRAM=vorm-send-request SIMPDU_LIBRARY=SimPDU)
target_compile_definitions(RuntimeLibrary_run_tests PRIVATE
  VORM_UNITSPEC_FIXTURE="${PROJECT_SOURCE_DIR}/outside/ValdexUnits/tests/data/UnitSpec.xml"
  RUN_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data"
  RUN_DEMO_DATA="${PROJECT_SOURCE_DIR}/RuntimeLibrary/demo")
