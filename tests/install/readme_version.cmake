# The README states the version that the CMake project declares.
# cmake -DREADME=... -DVERSION=... -P readme_version.cmake
file(STRINGS ${README} lines REGEX "The current version is ")
if(NOT lines MATCHES "The current version is ([0-9][0-9.]*[0-9])")
  message(FATAL_ERROR "${README} has no line \"The current version is X.Y\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${README} says version ${CMAKE_MATCH_1}; CMakeLists.txt declares ${VERSION}: "
                      "update the README")
endif()
