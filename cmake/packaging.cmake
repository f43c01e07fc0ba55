# Installation: headers, the three shared libraries with versioned SONAMEs, a
# CMake package (find_package(zuvaVud) gives zuvaVud::zuvaVud, zuvaVud::hi_voice
# and zuvaVud::veskLog) and pkg-config files.
include(CMakePackageConfigHelpers)

set(ZV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zuvaVud)
# The headers live in a folder of their own, so that hi_voice.h never meets
# another header of that name; consumers get both the folder and its parent
# on their include path, for <hi_voice.h> and <zuvaVud/hi_voice.h> alike.
set(ZV_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/zuvaVud)

install(TARGETS zuvaVud hi_voice veskLog zv_headers EXPORT zuvaVudTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${ZV_HEADER_DIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/include/hi_voice.h
    ${PROJECT_SOURCE_DIR}/include/hi_voice_facts.h
    ${PROJECT_SOURCE_DIR}/include/hi_voice_batch.h
    ${PROJECT_SOURCE_DIR}/include/zuvaVud.h
    ${PROJECT_SOURCE_DIR}/include/zuvaVud_counters.h
    ${PROJECT_SOURCE_DIR}/include/zuvaVud_ext.h
    ${PROJECT_SOURCE_DIR}/include/zuvaVud_results.h
    ${PROJECT_SOURCE_DIR}/include/veskLog.h
    DESTINATION ${ZV_HEADER_DIR})
install(EXPORT zuvaVudTargets NAMESPACE zuvaVud:: DESTINATION ${ZV_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zuvaVudConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/zuvaVudConfig.cmake
    INSTALL_DESTINATION ${ZV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zuvaVudConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zuvaVudConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zuvaVudConfigVersion.cmake
        DESTINATION ${ZV_CMAKE_DIR})

# The .pc files find the prefix from their own place, so an installed tree
# can be moved (or installed with --prefix) and still be found.
file(RELATIVE_PATH ZV_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(pc zuvaVud hi_voice veskLog)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
