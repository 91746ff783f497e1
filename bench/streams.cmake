# Stored-format streams (AES256, idea-cbc, gzip, ZIP members) beside libgcrypt, zlib and minizip
# used directly on the same buffer.
if(TARGET VormFileStore)
  find_package(ZLIB REQUIRED)
  vorm_add_benchmark(StreamBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamBench.cpp
                     DEPS VormFileStore PkgConfig::VORM_GCRYPT PkgConfig::VORM_MINIZIP ZLIB::ZLIB)
endif()
