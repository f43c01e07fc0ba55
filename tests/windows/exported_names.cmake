# Compares the DLL's export table (objdump -p) with the expected names: the
# C names of the shared library's list (C_NAMES, the Linux one: every name
# there that is not C++-mangled; with C_MATCH, only those it matches) and the
# MSVC-decorated names (MSVC_NAMES, left out for a DLL of C names only).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/dll_exports.cmake)
dll_export_names(${OBJDUMP} ${DLL} names)
list(SORT names)
file(STRINGS ${C_NAMES} c_names REGEX "^[A-Za-z]")
if(DEFINED C_MATCH)
    list(FILTER c_names INCLUDE REGEX "${C_MATCH}")
endif()
set(expected)
if(MSVC_NAMES)
    file(STRINGS ${MSVC_NAMES} expected)
endif()
list(APPEND expected ${c_names})
list(SORT expected)
if(NOT names STREQUAL expected)
    string(REPLACE ";" "\n  " got "${names}")
    string(REPLACE ";" "\n  " want "${expected}")
    message(FATAL_ERROR "exported names differ\nexported:\n  ${got}\nexpected:\n  ${want}")
endif()
list(LENGTH names n)
message(STATUS "${n} exported names, as expected")
