# Customer extension file paths through the built KydExtension: "GetFile" of large images beside
# coreutils base64, and the reprogramming lookup over 200 data files beside xmllint --xpath.
if(TARGET KydExtension AND VORM_BENCH)
  vorm_add_benchmark(KydFilesBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/KydFilesBench.cpp
                     DEPS vormextension VormUtil PROGRAMS VORM_KYD_EXTENSION=KydExtension)
endif()
