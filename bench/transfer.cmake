# Inline file transfers through the running VormRuntime ("Load" and "Save" in base64 pieces),
# beside coreutils base64 decoding the same data into a file and a plain file copy.
if(TARGET VormRuntime AND VORM_BENCH)
  vorm_add_benchmark(TransferBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/TransferBench.cpp
                     ${PROJECT_SOURCE_DIR}/streamfactory/tests/TestKeys.cpp
                     DEPS vormextension PROGRAMS VORM_RUNTIME_PROGRAM=VormRuntime)
endif()
