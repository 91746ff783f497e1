# The result model of a link tab: results added and a filter switch over them, beside formatting
# the same row texts into a vector and prefix-testing them.
if(TARGET vorm_kestrin)
  vorm_add_benchmark(TestAppModelBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestAppModelBench.cpp DEPS vorm_kestrin)
endif()
