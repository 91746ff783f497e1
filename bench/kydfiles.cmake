# Customer extension file paths through the built KydExtension: "GetFile" of large images beside
# coreutils base64, and the reprogramming lookup over 200 data files beside xmllint --xpath; a
# transfer of 3,000 files onto a volume beside cp -r and one sync.
if(TARGET KydExtension AND VORM_BENCH)
  vorm_add_benchmark(KydFilesBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/KydFilesBench.cpp
                     DEPS vormextension VormUtil KydExtensionLib PROGRAMS VORM_KYD_EXTENSION=KydExtension)
endif()
