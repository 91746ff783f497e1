# "GetVciVersion" round trips through the built KydExtension against the simulated VCI runtime
# (library loaded, bound and constructed per request), beside "GetVersions" through the same program.
if(TARGET KydExtension AND TARGET NurvRuntime AND VORM_BENCH)
  vorm_add_benchmark(KydVciBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/KydVciBench.cpp
                     DEPS vormextension VormUtil
                     PROGRAMS VORM_KYD_EXTENSION=KydExtension NURV_RUNTIME=NurvRuntime)
endif()
