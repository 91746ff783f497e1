# A log line of the logging library into a file, alone and shared, beside a bare write of it.
if(TARGET Skarn AND VORM_BENCH)
  vorm_add_benchmark(SkarnBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/SkarnBench.cpp DEPS Skarn)
endif()
