# Node rate of the OTX interpreter (a loop of 10^6 assignments) and events per second to a host
# that does nothing with them.
if(TARGET SelvaOTX)
  vorm_add_benchmark(SelvaOtxBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/SelvaOtxBench.cpp DEPS SelvaOTX)
endif()
