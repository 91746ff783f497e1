# Options, the response queue, the request and the proxy's pumps without network; then the tests
# in a private network namespace: the module browser in this process and the built program against
# simulated modules (proxy and discovery, command mode).
set(_remote_tests ${CMAKE_CURRENT_LIST_DIR})
set(_memory_channel ${PROJECT_SOURCE_DIR}/extension/tests/MemoryChannel.cpp
                    ${PROJECT_SOURCE_DIR}/extension/tests/WireCheck.cpp)

vorm_add_test(VormRemoteRuntime_tests
              SOURCES ${_remote_tests}/OptionsTest.cpp ${_remote_tests}/ResponseQueueTest.cpp
                      ${_remote_tests}/ExtensionRequestTest.cpp ${_remote_tests}/ProxyTest.cpp
                      ${_remote_tests}/ModuleDiscoveryTest.cpp ${_memory_channel}
              DEPS RemoteRuntimeLibrary)

vorm_add_library(RemoteRuntimeTestSupport
                 SOURCES ${_remote_tests}/RemoteFixture.cpp ${_remote_tests}/NetNamespace.cpp
                         ${_remote_tests}/PrivateNetworkEnvironment.cpp ${_remote_tests}/ProgramProcess.cpp
                         ${PROJECT_SOURCE_DIR}/extension/tests/WireCheck.cpp
                 DEPS RemoteRuntimeLibrary vorm_extension_harness GTest::gtest
                 PROGRAMS VORM_REMOTE_RUNTIME_PROGRAM=VormRemoteRuntime
                          VORM_SIM_MODULE_PROGRAM=vorm-sim-vci-module)

vorm_add_test(VormRemoteRuntime_net_tests SOURCES ${_remote_tests}/BrowserTest.cpp ${_remote_tests}/RemoteE2eTest.cpp
                      ${_remote_tests}/ProxyEndE2eTest.cpp
              DEPS RemoteRuntimeTestSupport TIMEOUT 600)
vorm_add_test(VormRemoteRuntime_command_tests SOURCES ${_remote_tests}/CommandE2eTest.cpp
              DEPS RemoteRuntimeTestSupport TIMEOUT 600)

vorm_add_fuzz(VormRemoteRuntime_announcement_fuzz SOURCES ${_remote_tests}/fuzz/AnnouncementFuzz.cpp
              DEPS RemoteRuntimeLibrary CORPUS ${_remote_tests}/fuzz/announcement)
vorm_add_fuzz(VormRemoteRuntime_request_fuzz SOURCES ${_remote_tests}/fuzz/RequestReceiveFuzz.cpp ${_memory_channel}
              DEPS RemoteRuntimeLibrary CORPUS ${_remote_tests}/fuzz/request)
