# The connection module's sends and receives, receive queue, "devListMutex" and enumeration.
if(TARGET Halvo AND VORM_BENCH)
  vorm_add_benchmark(HalvoBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/HalvoBench.cpp
                     DEPS vorm_simusbvci vorm_namedmutex halvo_core dl PROGRAMS HALVO_LIBRARY=Halvo)
endif()
