# Regenerates an agent's dialog map and compares it with the one kept in
# the repository: a dialog row changed without its map fails here.
execute_process(COMMAND ${PROGRAM} ${AGENT} OUTPUT_VARIABLE generated RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dialog_map ${AGENT} failed (${rc})")
endif()
file(READ ${MAP} kept)
if(NOT generated STREQUAL kept)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${AGENT}.map.txt "${generated}")
  message(FATAL_ERROR "${MAP} is stale: its rows changed.  The new map is in "
                      "${CMAKE_CURRENT_BINARY_DIR}/${AGENT}.map.txt; regenerate with "
                      "`dialog_map ${AGENT} > ${MAP}` and check the difference.")
endif()
