# Writing HEX files and summarising an image, for the command-line tool. Included from more
# than one place until image/ includes it itself; the guard keeps the sources single.
include_guard(GLOBAL)
target_sources(pindrel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HexWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Regions.cpp)
