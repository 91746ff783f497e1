# The remote runtime's proxy against an echoing simulated module, beside socat and a direct
# connection.
if(TARGET VormRemoteRuntime AND VORM_BENCH)
  vorm_add_benchmark(RemoteProxyBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteProxyBench.cpp
                     ${PROJECT_SOURCE_DIR}/VormRemoteRuntime/tests/NetNamespace.cpp)
  add_dependencies(RemoteProxyBench VormRemoteRuntime vorm-sim-vci-module)
  target_compile_definitions(RemoteProxyBench PRIVATE
    VORM_REMOTE_RUNTIME_PROGRAM="$<TARGET_FILE:VormRemoteRuntime>"
    VORM_SIM_MODULE_PROGRAM="$<TARGET_FILE:vorm-sim-vci-module>")
endif()
