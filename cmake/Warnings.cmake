# Shared warning flags, applied to every project target through pindrel_warnings.
add_library(pindrel_warnings INTERFACE)
target_compile_options(pindrel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
if(PINDREL_WERROR)
  target_compile_options(pindrel_warnings INTERFACE -Werror)
endif()
