# Page-to-extension round trips through the real window of VormNativeClient and the real
# VormRuntime, beside the same exchange on the runtime's pipes.
if(TARGET VormNativeClient AND TARGET VormRuntime AND VORM_BENCH)
  vorm_add_benchmark(NativeClientBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/NativeClientBench.cpp
                     DEPS vormextension VormUtil Valdex vorm_process
                     PROGRAMS VORM_NATIVE_CLIENT=VormNativeClient VORM_RUNTIME=VormRuntime)
  target_compile_definitions(NativeClientBench PRIVATE
    VORM_NC_WWW="${PROJECT_SOURCE_DIR}/NativeClient/tests/www")
endif()
