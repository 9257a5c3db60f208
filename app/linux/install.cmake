# Installation of the Linux build (included from app/CMakeLists.txt): the launcher, the program
# module and the web process extension where they look for each other (<prefix>/lib/zoq-meet
# beside ../bin); the desktop entry that registers the zoqmeet: scheme; the application icon in
# the hicolor theme under the application identifier (the window and tray icon are looked up by
# that name), rendered from the artwork's SVG at build time; AppStream metadata; the manual page
# and the Debian documentation files. cmake/DebianPackage.cmake makes a .deb of it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_zoq_library_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(_zoq_private_dir lib/${ZOQ_PACKAGE_NAME})

install(TARGETS zoq-meet RUNTIME DESTINATION bin)
install(TARGETS zoq-meet-program LIBRARY DESTINATION ${_zoq_private_dir}
    PERMISSIONS ${_zoq_library_permissions})
get_property(_zoq_web_extensions GLOBAL PROPERTY SHELL_GTK_WEB_EXTENSIONS)
foreach(_extension IN LISTS _zoq_web_extensions)
    install(TARGETS ${_extension} LIBRARY DESTINATION ${_zoq_private_dir}/web-extensions
        PERMISSIONS ${_zoq_library_permissions})
endforeach()

install(FILES "${CMAKE_CURRENT_LIST_DIR}/zoq-meet.desktop" DESTINATION share/applications)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/${ZOQ_APPLICATION_IDENTIFIER}.metainfo.xml"
    DESTINATION share/metainfo)

# Icons in the usual theme sizes, each rendered from the vector artwork (crisp at every size), and
# the artwork itself for scalable use.
find_program(ZOQ_RSVG_CONVERT rsvg-convert REQUIRED)
set(_zoq_icon_source "${PROJECT_SOURCE_DIR}/tools/art/mark.svg")
set(_zoq_icons)
foreach(_size 16 22 24 32 48 64 128 256 512)
    set(_icon "${CMAKE_CURRENT_BINARY_DIR}/icons/${_size}x${_size}/${ZOQ_APPLICATION_IDENTIFIER}.png")
    add_custom_command(OUTPUT "${_icon}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/icons/${_size}x${_size}"
        COMMAND "${ZOQ_RSVG_CONVERT}" --width ${_size} --height ${_size} --format png
            "${_zoq_icon_source}" --output "${_icon}"
        DEPENDS "${_zoq_icon_source}"
        COMMENT "Rendering the ${_size}x${_size} application icon" VERBATIM)
    list(APPEND _zoq_icons "${_icon}")
    install(FILES "${_icon}" DESTINATION share/icons/hicolor/${_size}x${_size}/apps)
endforeach()
install(FILES "${_zoq_icon_source}" DESTINATION share/icons/hicolor/scalable/apps
    RENAME ${ZOQ_APPLICATION_IDENTIFIER}.svg)

# Compressed as Debian wants them: gzip -9, without a name or time stamp.
set(_zoq_compressed)
foreach(_file zoq-meet.1 changelog)
    set(_output "${CMAKE_CURRENT_BINARY_DIR}/doc/${_file}.gz")
    add_custom_command(OUTPUT "${_output}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/doc"
        COMMAND gzip -9nc "${CMAKE_CURRENT_LIST_DIR}/${_file}" > "${_output}"
        DEPENDS "${CMAKE_CURRENT_LIST_DIR}/${_file}" VERBATIM)
    list(APPEND _zoq_compressed "${_output}")
endforeach()
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/doc/zoq-meet.1.gz" DESTINATION share/man/man1)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz" "${CMAKE_CURRENT_LIST_DIR}/copyright"
    DESTINATION share/doc/${ZOQ_PACKAGE_NAME})
add_custom_target(zoq-meet-desktop-files ALL DEPENDS ${_zoq_icons} ${_zoq_compressed})

include("${PROJECT_SOURCE_DIR}/cmake/DebianPackage.cmake")
