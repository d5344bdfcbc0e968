# Shared warning flags, applied to every project target through pindrel_warnings.
add_library(pindrel_warnings INTERFACE)
if(MSVC)
  target_compile_options(pindrel_warnings INTERFACE /W4 /permissive-)
  if(PINDREL_WERROR)
    target_compile_options(pindrel_warnings INTERFACE /WX)
  endif()
else()
  # GCC and Clang, mingw-w64's included.
  target_compile_options(pindrel_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
  if(PINDREL_WERROR)
    target_compile_options(pindrel_warnings INTERFACE -Werror)
  endif()
endif()
# GCC judges a test fixture in an anonymous namespace by the file it was written in; in a unity
# build that file is only included, so every such fixture would be flagged.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(pindrel_warnings INTERFACE -Wno-subobject-linkage)
endif()
