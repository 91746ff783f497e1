# DDP container parsing beside a plain copy of the same bytes; membuf writes.
if(TARGET RuntimeLibrary)
  vorm_add_benchmark(DdpBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DdpBench.cpp DEPS RuntimeLibrary)
endif()
# vorm-make-ddp of a large input beside cp plus sync of the same file.
if(TARGET vorm-make-ddp AND VORM_BENCH)
  vorm_add_benchmark(MakeDdpBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/MakeDdpBench.cpp
                     ${PROJECT_SOURCE_DIR}/streamfactory/tests/TestKeys.cpp
                     DEPS KydStreamFactory PROGRAMS VORM_MAKE_DDP_PROGRAM=vorm-make-ddp)
endif()
