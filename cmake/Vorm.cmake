# Helper functions shared by every folder. Folders call these; none repeats compiler flags.
include_guard(GLOBAL)

set(VORM_WARNINGS -Wall -Wextra)
set(VORM_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer)
# ThreadSanitizer: a build of its own (it does not combine with AddressSanitizer), for the tests
# of the threads of the channels, the request dispatcher and the runtime (README, "Sanitizers").
option(VORM_TSAN "Build with ThreadSanitizer" OFF)
set(VORM_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
if(VORM_TSAN AND (VORM_SANITIZE OR VORM_FUZZ))
  message(FATAL_ERROR "VORM_TSAN does not combine with VORM_SANITIZE or VORM_FUZZ")
endif()
# Shared libraries resolve every symbol when they are linked; in the fuzz build the sanitizer
# runtimes and the coverage callbacks they use come from the fuzz program that loads them.
if(VORM_FUZZ)
  set(VORM_NO_UNDEFINED)
else()
  set(VORM_NO_UNDEFINED -Wl,--no-undefined)
endif()
# Seconds each fuzz target runs in its CTest run (label "fuzz", fuzz build only).
set(VORM_FUZZ_SECONDS 1 CACHE STRING "Seconds each fuzz target runs under CTest")
# Test programs' own sources (GoogleTest's macros expand to much code that runs little) compile
# unoptimised: under both sanitizers -O1 doubles their compile time. The libraries and programs
# they test keep the build's optimisation.
set(VORM_TEST_SOURCE_FLAGS -O0)

function(_vorm_common target)
  target_compile_options(${target} PRIVATE ${VORM_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(VORM_SANITIZE)
    target_compile_options(${target} PRIVATE ${VORM_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${VORM_SANITIZE_FLAGS})
  endif()
  if(VORM_TSAN)
    target_compile_options(${target} PRIVATE ${VORM_TSAN_FLAGS})
    target_link_options(${target} PRIVATE ${VORM_TSAN_FLAGS})
  endif()
  if(VORM_FUZZ)
    # Libraries under a fuzz target get coverage too.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# _vorm_programs(<target> <PUBLIC|PRIVATE> MACRO=program ...): target is built after each program
# and sees the program's built path as the string macro MACRO.
function(_vorm_programs target scope)
  foreach(entry ${ARGN})
    string(FIND "${entry}" "=" at)
    if(at LESS 1)
      message(FATAL_ERROR "${target}: PROGRAMS takes MACRO=target, not '${entry}'")
    endif()
    string(SUBSTRING "${entry}" 0 ${at} macro)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 program)
    add_dependencies(${target} ${program})
    target_compile_definitions(${target} ${scope} ${macro}="$<TARGET_FILE:${program}>")
  endforeach()
endfunction()

# vorm_add_library(<name> [SHARED|OBJECT] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]
#                  [PROGRAMS MACRO=target ...])
# PROGRAMS: for libraries of test helpers; the paths reach every user of the library.
function(vorm_add_library name)
  cmake_parse_arguments(A "SHARED;OBJECT" "" "SOURCES;DEPS;PRIVATE_DEPS;PROGRAMS" ${ARGN})
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_OBJECT)
    set(kind OBJECT)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  _vorm_common(${name})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads PRIVATE ${A_PRIVATE_DEPS})
  _vorm_programs(${name} PUBLIC ${A_PROGRAMS})
endfunction()

# vorm_add_module(<name> SOURCES ... [DEPS ...] [EXPORTS <version script>] [OUTPUT_DIRECTORY <dir>])
# A shared library that programs load with dlopen (lib<name>.so), never link: every symbol is
# resolved when it is linked, and with EXPORTS only what the linker version script lists is
# exported.
function(vorm_add_module name)
  cmake_parse_arguments(A "" "EXPORTS;OUTPUT_DIRECTORY" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  _vorm_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
  target_link_options(${name} PRIVATE ${VORM_NO_UNDEFINED})
  if(A_EXPORTS)
    get_filename_component(script ${A_EXPORTS} ABSOLUTE)
    target_link_options(${name} PRIVATE -Wl,--version-script=${script})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${script})
  endif()
  if(A_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${A_OUTPUT_DIRECTORY})
  endif()
endfunction()

# vorm_version_record(<target> {NAMESPACE <ns> | SCOPE <qualifier>} HEADER <header>
#                     NAME <text> VERSION <text> DATE <text>)
# Adds to target the three functions of a component's version record, GetComponentName,
# GetComponentVersion and GetComponentDate, each returning its text as a const std::string&.
# NAMESPACE: they are declared in namespace ns by a header made at HEADER (a path from the top
# folder, as sources include it). SCOPE: they are declared as SCOPE::... in the existing HEADER
# (static members of a class, or a namespace whose header holds more).
function(vorm_version_record target)
  cmake_parse_arguments(VR "" "NAMESPACE;SCOPE;HEADER;NAME;VERSION;DATE" "" ${ARGN})
  foreach(key HEADER NAME VERSION DATE)
    if(NOT DEFINED VR_${key})
      message(FATAL_ERROR "vorm_version_record(${target}): ${key} missing")
    endif()
  endforeach()
  if(DEFINED VR_NAMESPACE)
    set(VR_SCOPE ${VR_NAMESPACE})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionRecord.h.in ${PROJECT_BINARY_DIR}/include/${VR_HEADER} @ONLY)
    target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/include)
  elseif(NOT DEFINED VR_SCOPE)
    message(FATAL_ERROR "vorm_version_record(${target}): NAMESPACE or SCOPE missing")
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_record.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionRecord.cpp.in ${file} @ONLY)
  target_sources(${target} PRIVATE ${file})
endfunction()

# vorm_add_program(<name> SOURCES ... [DEPS ...])
# A program whose first source lies outside every tests/ and bench/ folder is one of the suite's
# programs: listed in the global property VORM_PROGRAMS, for the tests that hold for all of them.
function(vorm_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _vorm_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
  list(GET A_SOURCES 0 first)
  get_filename_component(first ${first} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH first ${PROJECT_SOURCE_DIR} ${first})
  if(NOT first MATCHES "(^|/)(tests|bench)/")
    set_property(GLOBAL APPEND PROPERTY VORM_PROGRAMS ${name})
  endif()
endfunction()

# _vorm_test_pch(<test> <test main>): the test reuses the precompiled GoogleTest and standard
# headers (with the common Qt headers for the Qt test main) of a program made of nothing but that
# test main, so that every flag that matters for the header matches the test's own. A test whose
# libraries add flags of their own (-pthread of a pkg-config package) reads the header unprecompiled.
function(_vorm_test_pch target main)
  set(host ${main}_pch)
  if(main STREQUAL vorm_qt_testmain)
    # Qt's test library defines the test's folders as macros: a header of its own per folder.
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    set(host ${main}_pch_${folder})
  endif()
  if(NOT TARGET ${host})
    set(empty ${PROJECT_BINARY_DIR}/pch/${host}.cpp)
    file(CONFIGURE OUTPUT ${empty} CONTENT "// Hosts the test programs' precompiled header.\n")
    add_executable(${host} EXCLUDE_FROM_ALL ${empty})
    _vorm_common(${host})
    target_compile_options(${host} PRIVATE ${VORM_TEST_SOURCE_FLAGS})
    target_link_libraries(${host} PRIVATE ${main} GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(${host} PRIVATE
      <gtest/gtest.h> <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map>
      <memory> <mutex> <optional> <set> <sstream> <string> <thread> <vector>)
    if(main STREQUAL vorm_qt_testmain)
      target_precompile_headers(${host} PRIVATE
        <QApplication> <QComboBox> <QHeaderView> <QLabel> <QLineEdit> <QMessageBox> <QPushButton>
        <QString> <QTableView> <QTest> <QTimer> <QWidget>)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
  # The file that compiles AUTOMOC's output (mostly empty) would only pay for loading the header.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# vorm_add_test(<name> SOURCES ... [DEPS ...] [PROGRAMS MACRO=target ...] [TIMEOUT s]
#               [ENV VAR=value ...] [XVFB] [QT] [LABELS ...])
# The name must start with the subsystem's folder name. The test main isolates HOME, TMPDIR,
# the XDG and Windows folder variables and VORM_REGISTRY in a temp folder of its own. PROGRAMS
# names the built programs and libraries the test starts or loads: each is built first and its
# path is the string macro MACRO. QT: the Qt test main (vorm_qt_testmain, offscreen; label gui),
# whose watchdog gets the TIMEOUT;
# XVFB runs the test under its own X server (label xcb).
function(vorm_add_test name)
  cmake_parse_arguments(A "XVFB;QT" "TIMEOUT" "SOURCES;DEPS;ENV;PROGRAMS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  _vorm_common(${name})
  target_compile_options(${name} PRIVATE ${VORM_TEST_SOURCE_FLAGS})
  set(main vorm_testmain)
  if(A_QT)
    set(main vorm_qt_testmain)
    list(APPEND A_LABELS gui)
    # The Qt test main's watchdog fires within the program's own time limit (QtTestMain.cpp).
    list(APPEND A_ENV VORM_TEST_TIMEOUT_SECONDS=${A_TIMEOUT})
  endif()
  if(A_XVFB)
    list(APPEND A_LABELS xcb)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} ${main} GTest::gtest GTest::gmock
                        Threads::Threads)
  _vorm_test_pch(${name} ${main})
  _vorm_programs(${name} PRIVATE ${A_PROGRAMS})
  if(A_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  # CTest starts the tests of highest cost first: the long ones, which have the long time limits,
  # do not gather at the end of a pass.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} COST ${A_TIMEOUT})
  if(A_XVFB)
    # Xvfb has no GPU: the web engine's GL compositing would run in Mesa's software renderer, at
    # two to four times the CPU of drawing without it, which a busy machine cannot give in time.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION "WEBKIT_DISABLE_COMPOSITING_MODE=set:1")
  endif()
  if(A_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
  if(A_LABELS)
    list(REMOVE_DUPLICATES A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# vorm_add_benchmark(<name> SOURCES ... [DEPS ...] [PROGRAMS MACRO=target ...]): built in CI,
# run only by scripts/bench.sh. PROGRAMS as for vorm_add_test. Its main isolates it as the test
# main does (bench/BenchMain.h).
function(vorm_add_benchmark name)
  if(NOT VORM_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PROGRAMS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _vorm_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} vorm_testenv benchmark::benchmark Threads::Threads)
  _vorm_programs(${name} PRIVATE ${A_PROGRAMS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# vorm_add_fuzz(<name> SOURCES ... [DEPS ...] CORPUS <dir>)
# The source defines LLVMFuzzerTestOneInput. With VORM_FUZZ (clang) it becomes a libFuzzer
# target, built by the target "fuzz" and run for VORM_FUZZ_SECONDS on its seed corpus by a test
# labelled "fuzz" (new inputs go to <name>.corpus, crash files to <name>.artifacts in the build
# folder); otherwise a replay program
# runs every file of the seed corpus as an ordinary test.
function(vorm_add_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT A_CORPUS)
    message(FATAL_ERROR "vorm_add_fuzz(${name}): CORPUS missing")
  endif()
  if(VORM_FUZZ)
    add_executable(${name} ${A_SOURCES})
    _vorm_common(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${A_DEPS} vorm_fuzzoptions Threads::Threads)
    if(NOT TARGET fuzz)
      add_custom_target(fuzz)
    endif()
    add_dependencies(fuzz ${name})
    set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
    set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/${name}.artifacts)
    file(MAKE_DIRECTORY ${scratch} ${artifacts})
    # A fixed seed: each run tries the same mutations in the same order, so CI does not flake. An
    # input counts as a hang after 120 s: the costliest seeds (the OTX entity expansion) take over
    # 20 s of CPU under the sanitizers, and far longer beside the other fuzz targets on a busy machine.
    add_test(NAME ${name} COMMAND ${name} -seed=1 -max_total_time=${VORM_FUZZ_SECONDS} -timeout=120
                                  -artifact_prefix=${artifacts}/ ${scratch} ${A_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  else()
    add_executable(${name}_replay ${A_SOURCES})
    _vorm_common(${name}_replay)
    target_compile_options(${name}_replay PRIVATE ${VORM_TEST_SOURCE_FLAGS})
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
