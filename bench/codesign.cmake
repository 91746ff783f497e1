# Verifying a signed installer (SHA-512 and Ed25519 through libgcrypt) beside coreutils' sha512sum.
if(TARGET vorm_codesign)
  vorm_add_benchmark(InstallerSignatureBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/InstallerSignatureBench.cpp
                     DEPS vorm_codesign)
endif()
