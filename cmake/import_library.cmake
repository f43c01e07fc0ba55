# Writes an MSVC import library for DLL: lists its export table with OBJDUMP,
# writes the names to DEF and has DLLTOOL (llvm-dlltool) build LIB from it.
include(${CMAKE_CURRENT_LIST_DIR}/dll_exports.cmake)
dll_export_names(${OBJDUMP} ${DLL} names)
get_filename_component(dll_name ${DLL} NAME)
set(def "LIBRARY ${dll_name}\nEXPORTS\n")
foreach(name IN LISTS names)
    string(APPEND def "    ${name}\n")
endforeach()
file(WRITE ${DEF} "${def}")
execute_process(COMMAND ${DLLTOOL} -m i386 -d ${DEF} -D ${dll_name} -l ${LIB} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${DLLTOOL} could not write ${LIB}")
endif()
