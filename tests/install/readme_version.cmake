# The README states the version that the CMake project declares: the line
# "The current version is X.Y", and every versioned name it shows (the
# library's files, the package files, the project() call) has X.Y or its
# major version X.
# cmake -DREADME=... -DVERSION=... -P readme_version.cmake
file(READ ${README} text)
if(NOT text MATCHES "The current version is ([0-9][0-9.]*[0-9])")
  message(FATAL_ERROR "${README} has no line \"The current version is X.Y\"")
endif()
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(wrong "")
# Each pattern's first group is a version, the second (where there is one) a major one.
foreach(pattern IN ITEMS "The current version is ([0-9][0-9.]*[0-9])"
                         "project\\(VantlePanel_BL VERSION ([0-9.]+)"
                         "libVantlePanel_BL\\.so\\.([0-9]+\\.[0-9.]*[0-9])"
                         "vantlepanel-[-a-z0-9]*_([0-9.]+)-[0-9]+_[a-z0-9]+\\.deb")
  string(REGEX MATCHALL "${pattern}" mentions "${text}")
  foreach(mention IN LISTS mentions)
    string(REGEX REPLACE "${pattern}" "\\1" said "${mention}")
    if(NOT said STREQUAL VERSION)
      list(APPEND wrong "${mention}")
    endif()
  endforeach()
endforeach()
foreach(pattern IN ITEMS "libVantlePanel_BL\\.so\\.([0-9]+)[^.0-9]" "libvantlepanel-bl([0-9]+)")
  string(REGEX MATCHALL "${pattern}" mentions "${text}")
  foreach(mention IN LISTS mentions)
    string(REGEX REPLACE "${pattern}" "\\1" said "${mention}")
    if(NOT said STREQUAL major)
      list(APPEND wrong "${mention}")
    endif()
  endforeach()
endforeach()
if(wrong)
  list(JOIN wrong "\n  " wrong)
  message(FATAL_ERROR "${README} names another version than ${VERSION} (CMakeLists.txt):\n  ${wrong}\n"
                      "update the README")
endif()
