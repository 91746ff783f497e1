# eraseDevice of the USB storage device library beside rm -rf of the same tree.
if(TARGET Flaskor AND VORM_BENCH)
  vorm_add_benchmark(FlaskorBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/FlaskorBench.cpp DEPS Flaskor vorm_process)
  add_dependencies(FlaskorBench vorm-sim-vustik)
  target_compile_definitions(FlaskorBench PRIVATE VORM_SIM_VUSTIK="$<TARGET_FILE:vorm-sim-vustik>")
endif()
