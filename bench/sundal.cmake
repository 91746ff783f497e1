# The Java bridge: a Java loop of 64-byte round trips through libSundal.so in a JVM that the
# program starts, beside a no-op native method and the same calls in C on libHalvo.so.
if(TARGET Sundal AND TARGET sundal_host AND VORM_BENCH)
  find_package(JNI REQUIRED COMPONENTS JVM)
  get_target_property(_sundal_jar sundal_host JAR_FILE)
  vorm_add_benchmark(SundalBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/SundalBench.cpp
                     DEPS vorm_simusbvci JNI::JNI ${JAVA_JVM_LIBRARY} dl PROGRAMS HALVO_LIBRARY=Halvo SUNDAL_LIBRARY=Sundal)
  add_dependencies(SundalBench sundal_host)
  target_compile_definitions(SundalBench PRIVATE SUNDAL_JAR="${_sundal_jar}")
endif()
