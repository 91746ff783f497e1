# Frame write and read over pipes between two processes, beside a raw copy of the same bytes.
if(TARGET VormUtil)
  vorm_add_benchmark(FrameBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameBench.cpp DEPS VormUtil)
endif()
