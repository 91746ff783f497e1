# The "Module" controller's tests against the simulated D-PDU API: the battery monitor alone,
# the controller on a recording command interface, and the built VormRuntime on pipes.
vorm_add_test(RuntimeLibrary_module_tests
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/BatteryMonitorTest.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/ModuleCtrlTest.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/ModuleE2eTest.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/../e2e/RuntimeProcess.cpp
              DEPS RuntimeLibrary vorm_extension_harness TIMEOUT 600
              PROGRAMS VORM_RUNTIME_PROGRAM=VormRuntime SIMPDU_LIBRARY=SimPDU)
target_compile_definitions(RuntimeLibrary_module_tests PRIVATE
  VORM_UNITSPEC_FIXTURE="${PROJECT_SOURCE_DIR}/outside/ValdexUnits/tests/data/UnitSpec.xml")
