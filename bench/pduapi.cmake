# A call through zorvEmbPDU in forwarding mode beside the same call on SimPDU directly.
if(TARGET zorvEmbPDU AND TARGET SimPDU)
  vorm_add_benchmark(PduApiBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PduApiBench.cpp DEPS vorm_pduapi
                     PROGRAMS ZORV_LIBRARY=zorvEmbPDU SIMPDU_LIBRARY=SimPDU)
endif()
