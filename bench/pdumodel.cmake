# D-PDU data model: log statements beside a bare branch and fprintf, the binary streams beside a
# hand-written htonl + memcpy loop.
if(TARGET vorm_pdumodel)
  vorm_add_benchmark(PduModelBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PduModelBench.cpp
                     DEPS vorm_pdumodel)
endif()
# The description-file readers on a generated large module description beside DOMCount and
# xmllint (scripts/setup.sh installs both).
if(TARGET vorm_pdumodel)
  vorm_add_benchmark(PduDescriptionBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PduDescriptionBench.cpp
                     DEPS vorm_pdumodel)
endif()
# Unique-response-id tables: the value form through the streams beside htonl + memcpy, and the
# table's export and assignment.
if(TARGET vorm_pdumodel)
  vorm_add_benchmark(PduUridBench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PduUridBench.cpp DEPS vorm_pdumodel)
endif()
