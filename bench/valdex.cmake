# FromJSON/ToJSON of the value library beside RapidJSON's own DOM on the same texts.
if(TARGET Valdex)
  vorm_add_benchmark(ValdexBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ValdexBench.cpp DEPS Valdex)
  if(TARGET ValdexBench)
    find_package(RapidJSON REQUIRED CONFIG)
    target_include_directories(ValdexBench SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
  endif()
endif()
