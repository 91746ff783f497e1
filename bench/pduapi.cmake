# A call through zorvEmbPDU in forwarding mode beside the same call on SimPDU directly.
if(TARGET zorvEmbPDU AND TARGET SimPDU)
  vorm_add_benchmark(PduApiBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PduApiBench.cpp DEPS vorm_pduapi)
  if(TARGET PduApiBench)
    add_dependencies(PduApiBench zorvEmbPDU SimPDU)
    target_compile_definitions(PduApiBench PRIVATE ZORV_LIBRARY="$<TARGET_FILE:zorvEmbPDU>"
                               SIMPDU_LIBRARY="$<TARGET_FILE:SimPDU>")
  endif()
endif()

# Local-server mode through ZORV_EMB beside a bare loopback TCP ping-pong.
if(TARGET zorvEmbPDU AND TARGET ZORV_EMB)
  vorm_add_benchmark(ZorvEmbBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZorvEmbBench.cpp DEPS vorm_pduapi)
  if(TARGET ZorvEmbBench)
    add_dependencies(ZorvEmbBench zorvEmbPDU ZORV_EMB)
    target_compile_definitions(ZorvEmbBench PRIVATE ZORV_LIBRARY="$<TARGET_FILE:zorvEmbPDU>"
                               ZORV_EMB_PROGRAM="$<TARGET_FILE:ZORV_EMB>")
  endif()
endif()
