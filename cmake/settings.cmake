# Shared compile settings, linked PRIVATE by every target.

add_library(corvellan_warnings INTERFACE)
target_compile_options(corvellan_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
if(CORVELLAN_WERROR)
  target_compile_options(corvellan_warnings INTERFACE -Werror)
endif()
# g++ 12, optimising, warns of overlapping copies inside libstdc++'s own string
# concatenation ("text" + std::string), which cannot overlap: a known false
# alarm of that release, which would stop a Release build with -Werror. Debug
# builds (as in CI) keep the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(corvellan_warnings INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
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

# _FORTIFY_SOURCE needs the optimiser, and the sanitizers replace the checks it
# adds; some compilers predefine it, hence the -U first.
add_library(corvellan_hardening INTERFACE)
if(CORVELLAN_HARDEN)
  target_compile_options(corvellan_hardening INTERFACE -fstack-protector-strong)
  target_link_options(corvellan_hardening INTERFACE LINKER:-z,relro,-z,now)
  target_compile_definitions(corvellan_hardening INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
  if(NOT CORVELLAN_SANITIZE AND NOT CORVELLAN_FUZZ)
    target_compile_options(corvellan_hardening INTERFACE
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
endif()

add_library(corvellan_settings INTERFACE)
target_link_libraries(corvellan_settings INTERFACE
  corvellan_warnings corvellan_sanitizers corvellan_hardening)
