# DDP container parsing beside a plain copy of the same bytes; membuf writes.
if(TARGET RuntimeLibrary)
  vorm_add_benchmark(DdpBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/DdpBench.cpp DEPS RuntimeLibrary)
endif()
