# Installs a build into a fresh prefix and uses it as an integrator would:
# checks the installed files, builds the host project of host/ against the
# CMake package and the pkg-config file and runs its hosts, checks that the
# package refuses another major version, and runs the installed applet-host,
# also after the prefix has been moved.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -DLIBDIR=... -DTOOL=ON|OFF -DDATADIR=...
#       [-DGENERATOR=... -DC_COMPILER=... -DC_FLAGS=... -DLINKER_FLAGS=...
#        -DTOOLCHAIN_FILE=...] -P run_install_test.cmake
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "install test: ${text}")
endfunction()

# Runs a command; fails with its output unless it exits 0.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("${what} failed (${rc}):\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

message(STATUS "installing ${BUILD_DIR} into ${prefix}")
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(lib ${prefix}/${LIBDIR})
foreach(file IN ITEMS ${lib}/libVantlePanel_BL.so.${VERSION} ${lib}/libVantlePanel_BL.so.${major}
                      ${lib}/libVantlePanel_BL.so include/VantlePanel_BL.h
                      ${lib}/cmake/VantlePanel_BL/VantlePanel_BLConfig.cmake
                      ${lib}/cmake/VantlePanel_BL/VantlePanel_BLConfigVersion.cmake
                      ${lib}/pkgconfig/VantlePanel_BL.pc)
  if(NOT IS_ABSOLUTE ${file})
    set(file ${prefix}/${file})
  endif()
  if(NOT EXISTS ${file})
    fail("${file} was not installed")
  endif()
endforeach()
foreach(link IN ITEMS libVantlePanel_BL.so libVantlePanel_BL.so.${major})
  if(NOT IS_SYMLINK ${lib}/${link})
    fail("${lib}/${link} is not a link to the versioned library")
  endif()
endforeach()
file(STRINGS ${lib}/pkgconfig/VantlePanel_BL.pc pc_prefix REGEX "^prefix=")
if(NOT pc_prefix STREQUAL "prefix=${prefix}")
  fail("the pkg-config file says ${pc_prefix}, installed under ${prefix}")
endif()

# The host project, with the build's compiler and flags (sanitizers, -m32).
set(configure ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/host -DCMAKE_PREFIX_PATH=${prefix})
if(GENERATOR)
  list(APPEND configure -G ${GENERATOR})
endif()
if(TOOLCHAIN_FILE)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
list(APPEND configure -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
set(ENV{PKG_CONFIG_PATH} ${lib}/pkgconfig)

math(EXPR next_major "${major} + 1")
execute_process(COMMAND ${configure} -B ${WORK_DIR}/host-next -DVANTLE_EXPECT_VERSION=${next_major}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "version: ${VERSION}")
  fail("find_package(VantlePanel_BL ${next_major}) did not refuse version ${VERSION}:\n${out}${err}")
endif()

message(STATUS "building the host project against ${prefix}")
run("configuring the host project" ${configure} -B ${WORK_DIR}/host
    -DVANTLE_EXPECT_VERSION=${VERSION} -DVANTLE_USE_PKG_CONFIG=ON)
run("building the host project" ${CMAKE_COMMAND} --build ${WORK_DIR}/host)
foreach(host IN ITEMS linked_host loading_host pkgconfig_host)
  run("${host}" ${WORK_DIR}/host/${host})
  string(STRIP "${run_output}" said)
  message(STATUS "${said}")
endforeach()

if(NOT TOOL)
  return()
endif()
run("applet-host --version" ${prefix}/bin/applet-host --version)
if(NOT run_output STREQUAL "applet-host ${VERSION}\n")
  fail("applet-host --version printed \"${run_output}\", expected \"applet-host ${VERSION}\"")
endif()
run("the installed applet-host demo" ${prefix}/bin/applet-host --no-color demo)

# Moved elsewhere, the tool still finds the library and its data files: the
# moved ones, not the source tree's.
set(moved ${WORK_DIR}/moved)
file(RENAME ${prefix} ${moved})
set(lib ${moved}/${LIBDIR})
run("applet-host --help" ${moved}/bin/applet-host --help)
cmake_path(NORMAL_PATH lib OUTPUT_VARIABLE expected_library)
string(APPEND expected_library "/libVantlePanel_BL.so")
string(FIND "${run_output}" "--library TEXT=${expected_library}" found)
if(found EQUAL -1)
  fail("the moved applet-host does not default to ${expected_library}:\n${run_output}")
endif()
run("the moved applet-host" ${moved}/bin/applet-host --no-color -v --locale de_DE send Init)
string(FIND "${run_output}" "${moved}/${DATADIR}/R7Config.xml" found)
if(found EQUAL -1)
  fail("the moved applet-host does not use its own data files:\n${run_output}")
endif()
if(NOT run_output MATCHES "Sortieren")
  fail("the moved applet-host did not answer from its German dictionary:\n${run_output}")
endif()
message(STATUS "the installed applet-host runs, also from ${moved}")
