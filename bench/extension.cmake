# Request round trips through the test extension program over pipes, beside an echo host with
# the same framing and nothing else, and beside RapidJSON parsing the same text.
if(TARGET TestExtension AND VORM_BENCH)
  vorm_add_program(ExtensionEchoHost SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExtensionEchoHost.cpp)
  vorm_add_benchmark(ExtensionBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExtensionBench.cpp
                     DEPS vormextension
                     PROGRAMS VORM_TEST_EXTENSION=TestExtension VORM_ECHO_HOST=ExtensionEchoHost)
  find_package(RapidJSON REQUIRED CONFIG)
  target_include_directories(ExtensionBench SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
endif()
