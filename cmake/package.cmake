# Debian packages, one per install component, made by cpack in a build
# configured with the prefix /usr (the package presets; scripts/package.sh
# makes every package):
#   libvantlepanel-bl<SONAME version>  the library (amd64 and i386)
#   libvantlepanel-bl-dev              header, CMake package, pkg-config file
#   vantlepanel-applet-host            applet-host with its data (amd64 only)
# The version is the project's, with the Debian revision VANTLE_DEBIAN_REVISION.
set(VANTLE_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the packages")
option(VANTLE_DEBIAN_FILES
       "Install the files only a Debian package needs: changelog.Debian.gz, lintian overrides"
       OFF)

set(VANTLE_DEB_RUNTIME libvantlepanel-bl${PROJECT_VERSION_MAJOR})
set(VANTLE_DEB_DEVELOPMENT libvantlepanel-bl-dev)
set(VANTLE_DEB_TOOL vantlepanel-applet-host)
set(VANTLE_DEB_VERSION ${PROJECT_VERSION}-${VANTLE_DEBIAN_REVISION})
set(VANTLE_DEB_MAINTAINER "VantlePanel_BL maintainers <maintainers@users.noreply.c-seed-da790212.example>")
set(VANTLE_COMPONENTS runtime development)
if(TARGET applet-host)
  list(APPEND VANTLE_COMPONENTS tool)
endif()

# The Debian architecture of what this build makes (the i386 toolchain file
# builds on an amd64 machine).
if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "i386-linux-gnu")
  set(VANTLE_DEB_ARCH i386)
elseif(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "x86_64-linux-gnu")
  set(VANTLE_DEB_ARCH amd64)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE VANTLE_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# Every package carries its copyright file; the Debian changelog and the
# lintian overrides only when building packages.
# The changelog's date is the last commit's (or SOURCE_DATE_EPOCH), so that
# every architecture's package holds the same changelog and a rebuild of the
# same commit makes the same one.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(commit_time)
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
endif()
string(TIMESTAMP VANTLE_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(VANTLE_DEBIAN_FILES)
  configure_file(packaging/changelog.Debian.in ${CMAKE_BINARY_DIR}/package/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/package/changelog.Debian
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
foreach(component IN LISTS VANTLE_COMPONENTS)
  string(TOUPPER ${component} upper)
  set(package ${VANTLE_DEB_${upper}})
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
  if(VANTLE_DEBIAN_FILES)
    install(FILES ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    if(EXISTS ${CMAKE_SOURCE_DIR}/packaging/lintian/${component})
      install(FILES packaging/lintian/${component} RENAME ${package}
              DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
    endif()
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantlepanel-bl)
set(CPACK_PACKAGE_VENDOR "Vantle")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VANTLE_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${VANTLE_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VANTLE_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VANTLE_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg-shlibdeps resolves the libraries of the package's architecture, not
# the machine's.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(ENV{DEB_HOST_ARCH} ${VANTLE_DEB_ARCH})\n")

# The library's packages install for several architectures side by side
# (Multi-Arch: same), which the post-build script adds to their control files.
set(CPACK_VANTLE_LIBRARY_PACKAGES ${VANTLE_DEB_RUNTIME} ${VANTLE_DEB_DEVELOPMENT})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/library-control.cmake)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VANTLE_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/runtime/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "Vantle asset-catalogue panel, business-logic applet
The shared library that a host container framework loads as the
business-logic applet of the Vantle asset-catalogue panel. It exports
initialize, processMessage and finalize, and exchanges UTF-16 XML
messages with the host and the other applets through the host's callbacks.
Hosts load it by the name libVantlePanel_BL.so.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${VANTLE_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${VANTLE_DEB_RUNTIME} (= ${VANTLE_DEB_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "Vantle asset-catalogue panel applet, development files
The C header VantlePanel_BL.h with the entry points, records and callbacks
of the applet, the CMake package (find_package(VantlePanel_BL), target
VantlePanel_BL::VantlePanel_BL) and the pkg-config file VantlePanel_BL.pc.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${VANTLE_DEB_TOOL})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${VANTLE_DEB_RUNTIME} (= ${VANTLE_DEB_VERSION})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "Vantle asset-catalogue panel applet, applet-host
applet-host runs the VantlePanel_BL applet on this machine: it loads the
library, simulates every peer the panel talks to, plays a built-in demo
session, runs scenario files and shows the session as a trace, JSON lines
or a sequence diagram.")

include(CPack)
