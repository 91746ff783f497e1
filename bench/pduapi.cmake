# A call through zorvEmbPDU in forwarding and mirror mode beside the same call on SimPDU directly.
if(TARGET zorvEmbPDU AND TARGET SimPDU)
  vorm_add_benchmark(PduApiBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PduApiBench.cpp DEPS vorm_pduapi
                     PROGRAMS ZORV_LIBRARY=zorvEmbPDU SIMPDU_LIBRARY=SimPDU)
endif()

# Local-server mode through ZORV_EMB beside a bare loopback TCP ping-pong.
if(TARGET zorvEmbPDU AND TARGET ZORV_EMB)
  vorm_add_benchmark(ZorvEmbBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZorvEmbBench.cpp DEPS vorm_pduapi vorm_testenv
                     PROGRAMS ZORV_LIBRARY=zorvEmbPDU ZORV_EMB_PROGRAM=ZORV_EMB)
endif()
