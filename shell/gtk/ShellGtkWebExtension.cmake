# shell_gtk_add_web_extension(<target>
#     POLICY_HEADER <header declaring the rule>
#     POLICY_FUNCTION <qualified name, e.g. app::guard_navigation>
#     [FRAME_POLICY_FUNCTION <qualified name of the rule for frames and other requests>]
#     [LINK <libraries the rule needs>...]
#     [OUTPUT_DIRECTORY <dir>])
#
# Builds the web process extension module <target> from the backend's generic sources and a
# generated source that binds the application's navigation rules (shell::NavigationPolicy each: the
# top-level document's, and optionally the one for every other request of the page). The module
# is written to OUTPUT_DIRECTORY (default: web-extensions in the calling directory's binary
# folder, where its executable lands), because the backend looks for it in web-extensions beside
# the executable, and in <prefix>/lib/<package name>/web-extensions when installed. The folder
# holds nothing else: the engine loads every module it finds there. Every target made is recorded
# in the global property SHELL_GTK_WEB_EXTENSIONS for installation rules.


# Static libraries linked into a loadable module must be position independent, and so must
# everything they link in turn.
function(_shell_gtk_make_position_independent)
    foreach(library IN LISTS ARGN)
        if(NOT TARGET "${library}")
            continue()
        endif()
        get_target_property(aliased "${library}" ALIASED_TARGET)
        if(aliased)
            set(library "${aliased}")
        endif()
        get_target_property(imported "${library}" IMPORTED)
        get_target_property(type "${library}" TYPE)
        if(imported OR NOT type STREQUAL "STATIC_LIBRARY")
            continue()
        endif()
        get_property(visited GLOBAL PROPERTY _SHELL_GTK_PIC_VISITED)
        if("${library}" IN_LIST visited)
            continue()
        endif()
        set_property(GLOBAL APPEND PROPERTY _SHELL_GTK_PIC_VISITED "${library}")
        set_property(TARGET "${library}" PROPERTY POSITION_INDEPENDENT_CODE ON)
        get_target_property(direct "${library}" LINK_LIBRARIES)
        get_target_property(interface "${library}" INTERFACE_LINK_LIBRARIES)
        set(next)
        foreach(dependency IN LISTS direct interface)
            if(dependency AND NOT dependency MATCHES "^\\$<" AND NOT dependency MATCHES "-NOTFOUND$")
                list(APPEND next "${dependency}")
            endif()
        endforeach()
        if(next)
            _shell_gtk_make_position_independent(${next})
        endif()
    endforeach()
endfunction()

function(shell_gtk_add_web_extension target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "POLICY_HEADER;POLICY_FUNCTION;FRAME_POLICY_FUNCTION;OUTPUT_DIRECTORY" "LINK")
    if(NOT ARG_POLICY_HEADER OR NOT ARG_POLICY_FUNCTION)
        message(FATAL_ERROR "shell_gtk_add_web_extension(${target}): POLICY_HEADER and POLICY_FUNCTION are required")
    endif()
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "shell_gtk_add_web_extension(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    set(SHELL_GTK_EXTENSION_SOURCE_DIR "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/extension")
    set(SHELL_GTK_PROTOCOL_DIR "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/src")
    set(SHELL_GTK_SHELL_INCLUDE_DIR "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../include")
    if(NOT TARGET nlohmann_json::nlohmann_json)
        find_package(nlohmann_json 3.10 REQUIRED)
    endif()
    if(NOT ARG_OUTPUT_DIRECTORY)
        set(ARG_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/web-extensions")
    endif()

    set(SHELL_GTK_POLICY_HEADER "${ARG_POLICY_HEADER}")
    set(SHELL_GTK_POLICY_FUNCTION "${ARG_POLICY_FUNCTION}")
    if(ARG_FRAME_POLICY_FUNCTION)
        set(SHELL_GTK_FRAME_POLICY "&${ARG_FRAME_POLICY_FUNCTION}")
    else()
        set(SHELL_GTK_FRAME_POLICY "nullptr")
    endif()
    set(binding "${CMAKE_CURRENT_BINARY_DIR}/${target}-policy-binding.cpp")
    configure_file("${SHELL_GTK_EXTENSION_SOURCE_DIR}/policy_binding.cpp.in" "${binding}" @ONLY)

    add_library(${target} MODULE "${SHELL_GTK_EXTENSION_SOURCE_DIR}/web_extension.cpp" "${binding}")
    target_include_directories(${target} PRIVATE
        "${SHELL_GTK_EXTENSION_SOURCE_DIR}" "${SHELL_GTK_PROTOCOL_DIR}" "${SHELL_GTK_SHELL_INCLUDE_DIR}")
    target_link_libraries(${target} PRIVATE
        PkgConfig::SHELL_GTK_EXTENSION_DEPS nlohmann_json::nlohmann_json url::url zoq_warnings ${ARG_LINK})
    # The backend finds the module by this exact file name.
    set_target_properties(${target} PROPERTIES
        PREFIX "" OUTPUT_NAME "libshell-web-extension" SUFFIX ".so"
        LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}"
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON)
    # Only the entry point is exported; the static libraries' symbols stay inside the module.
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined")
    _shell_gtk_make_position_independent(url::url ${ARG_LINK})
    set_property(GLOBAL APPEND PROPERTY SHELL_GTK_WEB_EXTENSIONS ${target})
endfunction()
