# shell_gtk_add_program(<executable>
#     PACKAGE_NAME <package name, as the application's context gives it>
#     LAUNCHER_SOURCES <the source of main(), which calls shell::launch>...
#     PROGRAM_SOURCES <the source that defines shell_program_main>...
#     [LAUNCHER_LINK <libraries>...] [LINK <libraries of the program>...])
#
# Builds a program as the launcher expects it: the executable <executable> from the launcher
# sources (it links only shell_gtk_launcher, so a second start loads GLib and GIO and nothing
# else), and the module <executable>-program, lib<package name>.so, from the program sources,
# the backend and LINK. The module lands beside the executable, where the launcher looks for it
# in the build tree; installed, it belongs in <prefix>/lib/<package name> (see install.cmake).
function(shell_gtk_add_program executable)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PACKAGE_NAME"
        "LAUNCHER_SOURCES;PROGRAM_SOURCES;LAUNCHER_LINK;LINK")
    if(NOT ARG_PACKAGE_NAME OR NOT ARG_LAUNCHER_SOURCES OR NOT ARG_PROGRAM_SOURCES)
        message(FATAL_ERROR "shell_gtk_add_program(${executable}): PACKAGE_NAME, LAUNCHER_SOURCES and PROGRAM_SOURCES are required")
    endif()
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "shell_gtk_add_program(${executable}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()

    set(module "${executable}-program")
    add_library(${module} MODULE ${ARG_PROGRAM_SOURCES})
    target_link_libraries(${module} PRIVATE shell_gtk ${ARG_LINK})
    set_target_properties(${module} PROPERTIES
        PREFIX "lib" OUTPUT_NAME "${ARG_PACKAGE_NAME}" SUFFIX ".so"
        LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        POSITION_INDEPENDENT_CODE ON)
    # Only shell_program_main is exported; the static libraries' symbols stay inside the module.
    target_link_options(${module} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined")
    _shell_gtk_make_position_independent(shell_core ${ARG_LINK})

    add_executable(${executable} ${ARG_LAUNCHER_SOURCES})
    target_link_libraries(${executable} PRIVATE shell_gtk_launcher ${ARG_LAUNCHER_LINK})
    # Building the executable builds the whole program.
    add_dependencies(${executable} ${module})
endfunction()
