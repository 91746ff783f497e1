# Options without network, and the tests in a private network namespace: the module browser in
# this process and the built program against simulated modules.
vorm_add_test(VormRemoteRuntime_tests
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptionsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ResponseQueueTest.cpp
              DEPS RemoteRuntimeLibrary)

vorm_add_test(VormRemoteRuntime_net_tests
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/BrowserTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RemoteE2eTest.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/RemoteFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/NetNamespace.cpp ${CMAKE_CURRENT_LIST_DIR}/PrivateNetworkEnvironment.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/ProgramProcess.cpp
                      ${PROJECT_SOURCE_DIR}/extension/tests/WireCheck.cpp
              DEPS RemoteRuntimeLibrary TIMEOUT 600)
add_dependencies(VormRemoteRuntime_net_tests VormRemoteRuntime vorm-sim-vci-module)
target_compile_definitions(VormRemoteRuntime_net_tests PRIVATE
  VORM_REMOTE_RUNTIME_PROGRAM="$<TARGET_FILE:VormRemoteRuntime>"
  VORM_SIM_MODULE_PROGRAM="$<TARGET_FILE:vorm-sim-vci-module>")

vorm_add_fuzz(VormRemoteRuntime_announcement_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/AnnouncementFuzz.cpp
              DEPS RemoteRuntimeLibrary CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/announcement)
