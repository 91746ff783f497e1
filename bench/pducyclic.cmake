# Results per second of a cyclic ComPrimitive drained by a plain client: SimPDU in the process
# beside zorvEmbPDU with ZORV_EMB.
if(TARGET zorvEmbPDU AND TARGET ZORV_EMB AND TARGET SimPDU)
  vorm_add_benchmark(PduCyclicBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PduCyclicBench.cpp DEPS vorm_pduapi vorm_testenv
                     PROGRAMS ZORV_LIBRARY=zorvEmbPDU ZORV_EMB_PROGRAM=ZORV_EMB SIMPDU_LIBRARY=SimPDU)
endif()
