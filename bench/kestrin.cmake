# Results per second of a cyclic ComPrimitive on SimPDU through Kestrin's window path, beside a
# plain client draining the same items.
if(TARGET vorm_kestrin AND TARGET SimPDU)
  vorm_add_benchmark(KestrinEventBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/KestrinEventBench.cpp DEPS vorm_kestrin
                     PROGRAMS SIMPDU_LIBRARY=SimPDU)
  if(TARGET KestrinEventBench)
    target_compile_definitions(KestrinEventBench PRIVATE KESTRIN_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/lib/tests/data")
  endif()
endif()
