# Results per second of a cyclic ComPrimitive through Kestrin's window path over zorvEmbPDU and
# its local server, beside SimPDU in the process, on the Kestrin tree of scripts/demo-setup.sh.
if(TARGET vorm_kestrin AND TARGET zorvEmbPDU AND TARGET ZORV_EMB AND TARGET SimPDU)
  vorm_add_benchmark(KestrinZorvBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/KestrinZorvBench.cpp DEPS vorm_kestrin vorm_testenv
                     PROGRAMS ZORV_LIBRARY=zorvEmbPDU ZORV_EMB_PROGRAM=ZORV_EMB SIMPDU_LIBRARY=SimPDU)
  if(TARGET KestrinZorvBench)
    target_compile_definitions(KestrinZorvBench PRIVATE VORM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                        VORM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  endif()
endif()
