# What the Windows (MinGW-w64) build needs beyond the portable project: Windows API settings, the
# third-party libraries built or located for the cross compiler, the engine SDK and the host-built
# packer. Included by the top-level CMakeLists.txt when cross-compiling for Windows.

# The executable's resource script (icon, version information, application manifest).
enable_language(RC)

# Windows 10 API level, wide-character Win32 API names.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)

# nlohmann-json is header-only: Debian's headers serve the cross compiler too. Its installed
# package configuration would add /usr/include (with glibc's headers) to the include path, so the
# cross build gets a package configuration of its own whose include folder holds only nlohmann/.
set(zoq_cross_json "${CMAKE_BINARY_DIR}/cross-packages/nlohmann_json")
file(MAKE_DIRECTORY "${zoq_cross_json}/include")
file(CREATE_LINK /usr/include/nlohmann "${zoq_cross_json}/include/nlohmann" SYMBOLIC)
file(WRITE "${zoq_cross_json}/nlohmann_jsonConfig.cmake"
"if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES \"${zoq_cross_json}/include\")
endif()
")
file(COPY /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake
     DESTINATION "${zoq_cross_json}")
set(nlohmann_json_DIR "${zoq_cross_json}" CACHE PATH "nlohmann-json for the cross build" FORCE)

# GoogleTest from the sources Debian ships (package googletest), built with the cross compiler.
if(ZOQ_BUILD_TESTS)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
    foreach(gtest_target gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${gtest_target})
            add_library(GTest::${gtest_target} ALIAS ${gtest_target})
        endif()
    endforeach()
endif()

include("${CMAKE_CURRENT_LIST_DIR}/WebView2Sdk.cmake")
