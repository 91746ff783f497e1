# The remote runtime's proxy against an echoing simulated module, beside socat and a direct
# connection.
if(TARGET VormRemoteRuntime AND VORM_BENCH)
  vorm_add_benchmark(RemoteProxyBench
                     SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteProxyBench.cpp
                             ${PROJECT_SOURCE_DIR}/VormRemoteRuntime/tests/NetNamespace.cpp
                     PROGRAMS VORM_REMOTE_RUNTIME_PROGRAM=VormRemoteRuntime
                              VORM_SIM_MODULE_PROGRAM=vorm-sim-vci-module)
endif()
