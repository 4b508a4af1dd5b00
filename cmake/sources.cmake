# Sources are listed by hand, so the build says what it is made of. A .cpp file
# on no list would be left out unseen (a test file drops out without any link
# error), so the configure step stops when a folder holds one.

# Stops with an error when FOLDER (relative to the calling CMakeLists.txt) has a
# .cpp file that is not among the remaining arguments (paths relative to the
# same place). The glob runs again before every build, so a new file is caught
# without a manual re-configure.
function(corvellan_check_listed folder)
  file(GLOB on_disk CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  set(listed "")
  foreach(file ${ARGN})
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    list(APPEND listed ${file})
  endforeach()
  foreach(file ${on_disk})
    cmake_path(NORMAL_PATH file)
    if(NOT file IN_LIST listed)
      message(FATAL_ERROR "${file} is on no source list of ${CMAKE_CURRENT_LIST_FILE}: add it there")
    endif()
  endforeach()
endfunction()
