# The flashware library: IDEA-CBC deciphering (buffer and file) beside libgcrypt's IDEA-CBC, the
# first-entry unzip beside `unzip -p` and raw zlib inflate, and entry [1] beside entry [3].
if(TARGET QuendaCode)
  find_package(ZLIB REQUIRED)
  vorm_add_benchmark(QuendaBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/QuendaBench.cpp
                     ${PROJECT_SOURCE_DIR}/streamfactory/tests/TestKeys.cpp
                     DEPS QuendaCode PkgConfig::VORM_GCRYPT PkgConfig::VORM_MINIZIP ZLIB::ZLIB)
endif()
