# Request round trips through the test extension program and VormRuntime over pipes, beside an
# echo host with the same framing and nothing else, beside a bare JSON host (RapidJSON) with the
# same envelopes, and beside RapidJSON parsing the same text.
if(TARGET TestExtension AND TARGET VormRuntime AND VORM_BENCH)
  find_package(RapidJSON REQUIRED CONFIG)
  vorm_add_program(ExtensionEchoHost SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExtensionEchoHost.cpp)
  vorm_add_program(ExtensionJsonHost SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExtensionJsonHost.cpp)
  target_include_directories(ExtensionJsonHost SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
  target_compile_definitions(ExtensionJsonHost PRIVATE RAPIDJSON_SSE2)
  vorm_add_benchmark(ExtensionBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExtensionBench.cpp
                     DEPS vormextension
                     PROGRAMS VORM_TEST_EXTENSION=TestExtension VORM_ECHO_HOST=ExtensionEchoHost
                              VORM_JSON_HOST=ExtensionJsonHost VORM_RUNTIME_PROGRAM=VormRuntime)
  target_include_directories(ExtensionBench SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
endif()
