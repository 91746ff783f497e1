# TCP channel throughput on loopback: the channel (TCP_NODELAY, the kernel's default send buffer)
# beside raw sockets with the default and with a zero send buffer.
if(TARGET VormUtil)
  vorm_add_benchmark(TcpBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/TcpBench.cpp DEPS VormUtil)
endif()
