# One switch for the whole build: every target, tests included, runs under ASan and UBSan.
if(PINDREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer cannot share a build with ASan, so it has its own switch; the build it makes
# holds only the code with threads and its tests (tests/CMakeLists.txt).
if(PINDREL_TSAN)
  if(PINDREL_SANITIZE OR PINDREL_FUZZ)
    message(FATAL_ERROR "PINDREL_TSAN needs a build of its own: PINDREL_SANITIZE and PINDREL_FUZZ off")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
