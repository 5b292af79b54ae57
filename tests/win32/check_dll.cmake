# The DLL as a host's LoadLibrary sees it: PE32 for i386, exporting exactly
# initialize, processMessage and finalize by their plain names, and importing
# system DLLs only (the C++ runtime and winpthread are linked in).
# Usage: cmake -DDLL=... -DOBJDUMP=... -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
if(NOT dump MATCHES "file format pei-i386")
  message(FATAL_ERROR "${DLL} is not a PE32 i386 file")
endif()

# The export names: the lines "[   n] name" after "[Ordinal/Name Pointer] Table".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
set(exports)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
  list(APPEND exports "${name}")
endforeach()
list(SORT exports)
if(NOT exports STREQUAL "finalize;initialize;processMessage")
  message(FATAL_ERROR "${DLL} exports: ${exports}")
endif()

# The imports: only libraries that every Windows has.
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
set(allowed "^(KERNEL32|msvcrt|ole32|ADVAPI32|USER32|api-ms-win-[a-z0-9-]+)\\.dll$")
set(imports)
foreach(line IN LISTS names)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  list(APPEND imports "${name}")
  if(NOT name MATCHES "${allowed}")
    message(FATAL_ERROR "${DLL} imports ${name}, which a host does not have: link it in "
                        "(the toolchain links statically with -static)")
  endif()
endforeach()
message(STATUS "exports: ${exports}; imports: ${imports}")
