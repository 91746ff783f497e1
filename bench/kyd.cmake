# "GetVersions" round trips through the built KydExtension over pipes, beside the same request to
# VormRuntime (the same framework), an echo host that only frames, and RapidJSON parsing the text.
if(TARGET KydExtension AND TARGET VormRuntime AND TARGET ExtensionEchoHost AND VORM_BENCH)
  vorm_add_benchmark(KydBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/KydBench.cpp
                     DEPS vormextension VormUtil
                     PROGRAMS VORM_KYD_EXTENSION=KydExtension VORM_RUNTIME_PROGRAM=VormRuntime
                              VORM_ECHO_HOST=ExtensionEchoHost)
  find_package(RapidJSON REQUIRED CONFIG)
  target_include_directories(KydBench SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
endif()
