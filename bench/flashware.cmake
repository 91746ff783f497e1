# The customer extension's flashware transfer and "ENC:ZIP" transcoding with the real flashware
# library, beside libgcrypt IDEA-CBC, `unzip -p` and `cp -r` (transfer) and `zip -9` and `cp`
# (transcoding).
if(TARGET KydExtensionLib AND TARGET QuendaCode)
  vorm_add_benchmark(FlashwareBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/FlashwareBench.cpp
                     ${PROJECT_SOURCE_DIR}/streamfactory/tests/TestKeys.cpp
                     DEPS KydExtensionLib QuendaCode PkgConfig::VORM_GCRYPT)
endif()
