# Request round trips through the test extension program over pipes, beside an echo host with
# the same framing and nothing else, and beside RapidJSON parsing the same text.
if(TARGET TestExtension AND VORM_BENCH)
  vorm_add_program(ExtensionEchoHost SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExtensionEchoHost.cpp)
  vorm_add_benchmark(ExtensionBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExtensionBench.cpp
                     DEPS vormextension)
  add_dependencies(ExtensionBench TestExtension ExtensionEchoHost)
  find_package(RapidJSON REQUIRED CONFIG)
  target_include_directories(ExtensionBench SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
  target_compile_definitions(ExtensionBench PRIVATE
    VORM_TEST_EXTENSION="$<TARGET_FILE:TestExtension>"
    VORM_ECHO_HOST="$<TARGET_FILE:ExtensionEchoHost>")
endif()
