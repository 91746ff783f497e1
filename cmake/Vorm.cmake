# Helper functions shared by every folder. Folders call these; none repeats compiler flags.
include_guard(GLOBAL)

set(VORM_WARNINGS -Wall -Wextra)
set(VORM_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer)

function(_vorm_common target)
  target_compile_options(${target} PRIVATE ${VORM_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(VORM_SANITIZE)
    target_compile_options(${target} PRIVATE ${VORM_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${VORM_SANITIZE_FLAGS})
  endif()
  if(VORM_FUZZ)
    # Libraries under a fuzz target get coverage too.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# vorm_add_library(<name> [SHARED|OBJECT] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(vorm_add_library name)
  cmake_parse_arguments(A "SHARED;OBJECT" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_OBJECT)
    set(kind OBJECT)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  _vorm_common(${name})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# vorm_add_program(<name> SOURCES ... [DEPS ...])
function(vorm_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _vorm_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
endfunction()

# vorm_add_test(<name> SOURCES ... [DEPS ...] [TIMEOUT s] [ENV VAR=value ...] [XVFB])
# The name must start with the subsystem's folder name. The test main isolates HOME, TMPDIR,
# the XDG and Windows folder variables and VORM_REGISTRY in a temp folder of its own.
function(vorm_add_test name)
  cmake_parse_arguments(A "XVFB" "TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  _vorm_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} vorm_testmain GTest::gtest GTest::gmock
                        Threads::Threads)
  if(A_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
endfunction()

# vorm_add_benchmark(<name> SOURCES ... [DEPS ...]): built in CI, run only by scripts/bench.sh.
function(vorm_add_benchmark name)
  if(NOT VORM_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _vorm_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# vorm_add_fuzz(<name> SOURCES ... [DEPS ...] CORPUS <dir>)
# The source defines LLVMFuzzerTestOneInput. With VORM_FUZZ (clang) it becomes a libFuzzer
# target; otherwise a replay program runs every file of the seed corpus as an ordinary test.
function(vorm_add_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(VORM_FUZZ)
    add_executable(${name} ${A_SOURCES})
    _vorm_common(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport/FuzzOptions.cpp)
    target_compile_definitions(${name} PRIVATE
      VORM_UBSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/ubsan-fuzz.supp")
    target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
  else()
    add_executable(${name}_replay ${A_SOURCES})
    _vorm_common(${name}_replay)
    target_link_libraries(${name}_replay PRIVATE ${A_DEPS} vorm_fuzzreplay Threads::Threads)
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${A_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# vorm_sanitizer_preload(<test> ...): in the sanitizer build, tests whose programs start processes
# that are not ours but load our sanitized libraries (WebKit's web process loading the render
# library) get the AddressSanitizer runtime preloaded, as it must come first. Leak checks are off
# there: the preload reaches every process of the test (shell, X server), whose leaks are not ours.
function(vorm_sanitizer_preload)
  if(NOT VORM_SANITIZE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(asan_runtime "${asan_runtime}" REALPATH)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT_MODIFICATION
               "LD_PRELOAD=set:${asan_runtime}" "ASAN_OPTIONS=string_append::detect_leaks=0")
endfunction()
