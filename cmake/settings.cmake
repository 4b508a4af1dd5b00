# Shared compile settings, linked PRIVATE by every target.

add_library(corvellan_warnings INTERFACE)
target_compile_options(corvellan_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
if(CORVELLAN_WERROR)
  target_compile_options(corvellan_warnings INTERFACE -Werror)
endif()

add_library(corvellan_sanitizers INTERFACE)
if(CORVELLAN_SANITIZE)
  target_compile_options(corvellan_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(corvellan_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# libFuzzer: every target gets the fuzzer's coverage hooks and both sanitizers;
# only the fuzz binaries link the fuzzer's own main.
if(CORVELLAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CORVELLAN_FUZZ needs clang++ (libFuzzer)")
  endif()
  target_compile_options(corvellan_sanitizers INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(corvellan_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

add_library(corvellan_settings INTERFACE)
target_link_libraries(corvellan_settings INTERFACE corvellan_warnings corvellan_sanitizers)
