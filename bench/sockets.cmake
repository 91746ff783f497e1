# TCP channel throughput on loopback: the channel (TCP_NODELAY, SO_SNDBUF 0) beside raw sockets
# with and without the zero send buffer.
if(TARGET VormUtil)
  vorm_add_benchmark(TcpBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/TcpBench.cpp DEPS VormUtil)
endif()
