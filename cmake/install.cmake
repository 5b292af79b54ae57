# Install rules in three components:
#   runtime      the library: libVantlePanel_BL.so.<version>, the SONAME link
#                and libVantlePanel_BL.so, the name hosts dlopen
#   development  the header, the CMake package and the pkg-config file
#   tool         applet-host, its data files and the example scenarios
include(CMakePackageConfigHelpers)

set(VANTLE_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VantlePanel_BL)

install(TARGETS VantlePanel_BL EXPORT VantlePanel_BLTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT runtime
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# find_package(VantlePanel_BL): the imported target VantlePanel_BL::VantlePanel_BL
# and a version check that accepts any release of the same major version
# (the same SONAME) and the same pointer size.
install(EXPORT VantlePanel_BLTargets NAMESPACE VantlePanel_BL::
        DESTINATION ${VANTLE_CMAKE_INSTALL_DIR} COMPONENT development)
configure_package_config_file(cmake/VantlePanel_BLConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/VantlePanel_BLConfig.cmake
                              INSTALL_DESTINATION ${VANTLE_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/VantlePanel_BLConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/VantlePanel_BLConfig.cmake
              ${CMAKE_BINARY_DIR}/package/VantlePanel_BLConfigVersion.cmake
        DESTINATION ${VANTLE_CMAKE_INSTALL_DIR} COMPONENT development)

# The pkg-config file names the prefix it is installed under, which is only
# known at install time (cmake --install --prefix, or /usr for the packages):
# the version and folders are filled in now, the prefix when installing.
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VANTLE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VANTLE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(VANTLE_PC_PREFIX "@VANTLE_PC_PREFIX@")
configure_file(cmake/VantlePanel_BL.pc.in ${CMAKE_BINARY_DIR}/package/VantlePanel_BL.pc.in @ONLY)
install(CODE "set(VANTLE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${CMAKE_BINARY_DIR}/package/VantlePanel_BL.pc.in\"
               \"${CMAKE_BINARY_DIR}/package/VantlePanel_BL.pc\" @ONLY)"
        COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/package/VantlePanel_BL.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(TARGET applet-host)
  install(TARGETS applet-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  install(DIRECTORY tools/applet-host/data/ DESTINATION ${VANTLE_TOOL_DATA_INSTALL_DIR}
          COMPONENT tool)
  install(DIRECTORY scenarios/ DESTINATION ${VANTLE_TOOL_DATA_INSTALL_DIR}/scenarios
          COMPONENT tool FILES_MATCHING PATTERN "*.yaml")
  if(TARGET applet-host-man)
    install(FILES ${VANTLE_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  endif()
endif()
