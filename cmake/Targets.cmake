# The chip names of the target table (wire/Targets.h), in its order, for what runs once per chip
# and for the package's summary. The table stays the one place a chip is written; a unit test
# checks that this reading agrees with the compiled table.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../wire/Targets.h)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../wire/Targets.h pindrel_target_rows
  REGEX "^ *{\"[^\"]+\", \"[^\"]*\", \"[^\"]+\", ")
set(PINDREL_TARGET_NAMES)
set(PINDREL_TARGET_PARTS)
foreach(row IN LISTS pindrel_target_rows)
  string(REGEX REPLACE "^ *{\"([^\"]+)\", \"[^\"]*\", \"([^\"]+)\".*" "\\1" name "${row}")
  string(REGEX REPLACE "^ *{\"([^\"]+)\", \"[^\"]*\", \"([^\"]+)\".*" "\\2" part "${row}")
  list(APPEND PINDREL_TARGET_NAMES ${name})
  list(APPEND PINDREL_TARGET_PARTS ${part})
endforeach()
if(NOT PINDREL_TARGET_NAMES)
  message(FATAL_ERROR "no chip rows found in wire/Targets.h")
endif()
