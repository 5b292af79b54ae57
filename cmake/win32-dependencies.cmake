# pugixml and expat for the win32 build, compiled from Debian's source
# packages (Debian ships no Windows binaries of either). The sources are
# fetched once into .cache/win32-sources/ by scripts/win32-sources.sh.
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/win32-sources.sh
                OUTPUT_VARIABLE win32_sources RESULT_VARIABLE win32_sources_result)
if(NOT win32_sources_result EQUAL 0)
  message(FATAL_ERROR "scripts/win32-sources.sh could not fetch pugixml and expat; "
                      "run scripts/bootstrap.sh --win32 first")
endif()
string(REGEX MATCH "pugixml=([^ \n]+) ([^\n]+)" _ "${win32_sources}")
set(VANTLE_PUGIXML_DIR ${CMAKE_MATCH_1})
set(VANTLE_PUGIXML_VERSION ${CMAKE_MATCH_2})
string(REGEX MATCH "expat=([^ \n]+) ([^\n]+)" _ "${win32_sources}")
set(VANTLE_EXPAT_DIR ${CMAKE_MATCH_1}/expat)
set(VANTLE_EXPAT_VERSION ${CMAKE_MATCH_2})
message(STATUS "win32: pugixml ${VANTLE_PUGIXML_VERSION}, expat ${VANTLE_EXPAT_VERSION} "
               "from Debian's sources")

add_library(vantle_pugixml STATIC ${VANTLE_PUGIXML_DIR}/src/pugixml.cpp)
target_include_directories(vantle_pugixml SYSTEM PUBLIC ${VANTLE_PUGIXML_DIR}/src)
add_library(pugixml::pugixml ALIAS vantle_pugixml)

# The three .c files with our own configuration header: the one CMake would
# generate defines XML_DTD empty, which Debian's "#if XML_DTD == 1" misreads.
add_library(vantle_expat STATIC ${VANTLE_EXPAT_DIR}/lib/xmlparse.c
            ${VANTLE_EXPAT_DIR}/lib/xmlrole.c ${VANTLE_EXPAT_DIR}/lib/xmltok.c)
target_include_directories(vantle_expat PRIVATE ${CMAKE_SOURCE_DIR}/cmake/win32)
target_include_directories(vantle_expat SYSTEM PUBLIC ${VANTLE_EXPAT_DIR}/lib)
# XML_STATIC: expat.h declares no dllimport.
target_compile_definitions(vantle_expat PUBLIC XML_STATIC)
target_compile_options(vantle_expat PRIVATE -w)
add_library(EXPAT::EXPAT ALIAS vantle_expat)
