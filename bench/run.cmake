# Sequence runs through the built VormRuntime: start-up of a run and events per second.
if(TARGET RuntimeLibrary AND VORM_BENCH)
  vorm_add_benchmark(RunBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RunBench.cpp
                     ${PROJECT_SOURCE_DIR}/streamfactory/tests/TestKeys.cpp
                     DEPS vormextension KydStreamFactory PROGRAMS VORM_RUNTIME_PROGRAM=VormRuntime)
  target_compile_definitions(RunBench PRIVATE
    RUN_BENCH_OTX="${PROJECT_SOURCE_DIR}/RuntimeLibrary/tests/run/data/progress.otx")
endif()
