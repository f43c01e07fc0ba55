# The Windows DLL: DllMain in place of the load-time constructor, the module
# definition file for the engine's MSVC-decorated names, and import libraries
# an MSVC linker reads (zuvaVud.lib, hi_voice.lib, veskLog.lib) beside the DLLs in bin/.
add_library(zuvaVud SHARED engine/dll_main.cpp engine/zuvaVud.def)
target_link_libraries(zuvaVud PRIVATE zv_codec zv_engine zv_sound zv_platform ${ZV_PRODUCT_SEAMS} zv_warnings
                      PUBLIC zv_headers veskLog)
target_compile_definitions(zuvaVud PRIVATE ZUVAVUD_BUILD)
set_target_properties(zuvaVud PROPERTIES PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME zuvaVud)
target_link_options(zuvaVud PRIVATE -Wl,--no-undefined)
set_target_properties(veskLog PROPERTIES PREFIX "" IMPORT_PREFIX "")

# mingw's own import library puts an extra underscore before the decorated
# names, which an MSVC linker does not match; llvm-dlltool writes them as
# MSVC does. Each .lib is made from the names the DLL really exports.
find_program(ZV_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
find_program(ZV_MINGW_OBJDUMP NAMES ${ZV_MINGW_TRIPLET}-objdump i686-w64-mingw32-objdump REQUIRED)
set(zv_import_libs)
foreach(dll zuvaVud hi_voice veskLog)
    set(lib ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll}.lib)
    add_custom_command(OUTPUT ${lib}
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${ZV_MINGW_OBJDUMP} -DDLLTOOL=${ZV_LLVM_DLLTOOL}
                -DDLL=$<TARGET_FILE:${dll}> -DDEF=${CMAKE_CURRENT_BINARY_DIR}/${dll}_exports.def -DLIB=${lib}
                -P ${PROJECT_SOURCE_DIR}/cmake/import_library.cmake
        DEPENDS ${dll} ${PROJECT_SOURCE_DIR}/cmake/import_library.cmake ${PROJECT_SOURCE_DIR}/cmake/dll_exports.cmake
        COMMENT "Writing the MSVC import library ${dll}.lib"
        VERBATIM)
    list(APPEND zv_import_libs ${lib})
endforeach()
add_custom_target(msvc_import_libraries ALL DEPENDS ${zv_import_libs})

# Tests and tools that link the codec or the engine in statically import
# nothing from the DLL.
target_compile_definitions(zv_codec INTERFACE ZUVAVUD_STATIC)
target_compile_definitions(zv_engine INTERFACE ZUVAVUD_STATIC)
