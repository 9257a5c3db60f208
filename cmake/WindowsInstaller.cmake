# What a Windows user gets: the per-user installer zoq-meet-setup-<version>.exe (NSIS, from
# packaging/windows/installer.nsi) and the portable zoq-meet-<version>-win-x64.zip, both written to
# <build>/package/ by the default build. Names and the version come from app/manifest.json, the
# publisher and icon from the executable's own resources (app/windows/WindowsResources.cmake); the
# script gets them as makensis definitions. Included by app/CMakeLists.txt after the zoq-meet target.
#
# The makensis command line is also written to <build>/package/installer.json, from which the
# installer tests build variants (another version, other files) of the same script.

find_program(ZOQ_MAKENSIS makensis REQUIRED)

file(READ "${PROJECT_SOURCE_DIR}/app/manifest.json" zoq_installer_manifest)
string(JSON zoq_installer_product GET "${zoq_installer_manifest}" productName)
string(JSON zoq_installer_version GET "${zoq_installer_manifest}" version)
string(JSON zoq_installer_identifier GET "${zoq_installer_manifest}" identifier)
string(JSON zoq_installer_package GET "${zoq_installer_manifest}" package name)
if(NOT zoq_installer_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "app/manifest.json has version ${zoq_installer_version} but the project "
                        "${PROJECT_VERSION}: the installer and the executable would disagree.")
endif()

set(zoq_package_dir "${CMAKE_BINARY_DIR}/package")
set(zoq_installer_script "${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi")
set(zoq_installer "${zoq_package_dir}/${zoq_installer_package}-setup-${zoq_installer_version}.exe")
set(zoq_portable_name "${zoq_installer_package}-${zoq_installer_version}-win-x64")
set(zoq_portable "${zoq_package_dir}/${zoq_portable_name}.zip")

# What ships is the executable without its debug information (most of its size); the
# build's own copy keeps it for debugging.
set(zoq_shipped_program "${CMAKE_CURRENT_BINARY_DIR}/shipped/zoq-meet${CMAKE_EXECUTABLE_SUFFIX}")
add_custom_command(OUTPUT "${zoq_shipped_program}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/shipped"
    COMMAND "${CMAKE_STRIP}" --strip-debug -o "${zoq_shipped_program}" "$<TARGET_FILE:zoq-meet>"
    DEPENDS zoq-meet
    COMMENT "Stripping debug information from the shipped executable"
    VERBATIM)

set(zoq_installer_defines
    "PRODUCT_NAME=${zoq_installer_product}"
    "VERSION=${zoq_installer_version}"
    "IDENTIFIER=${zoq_installer_identifier}"
    "PUBLISHER=${ZOQ_COMPANY_NAME}"
    "EXE_NAME=$<TARGET_FILE_NAME:zoq-meet>"
    "PROGRAM=${zoq_shipped_program}"
    "LOADER=${ZOQ_WEBVIEW2_LOADER_DLL}"
    "ICON=${ZOQ_WINDOWS_ICON}")
# -INPUTCHARSET: the script's texts are UTF-8 (Uzbek letters); -V2: warnings and errors only.
set(zoq_makensis_options -V2 -INPUTCHARSET UTF8 -WX)
list(TRANSFORM zoq_installer_defines PREPEND "-D" OUTPUT_VARIABLE zoq_makensis_defines)

add_custom_command(OUTPUT "${zoq_installer}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${zoq_package_dir}"
    COMMAND "${ZOQ_MAKENSIS}" ${zoq_makensis_options} ${zoq_makensis_defines}
            "-DOUTFILE=${zoq_installer}" "${zoq_installer_script}"
    DEPENDS "${zoq_shipped_program}" "${zoq_installer_script}" "${ZOQ_WINDOWS_ICON}"
            "${ZOQ_WEBVIEW2_LOADER_DLL}"
            "${PROJECT_SOURCE_DIR}/app/manifest.json"
    COMMENT "Building the installer ${zoq_installer}"
    VERBATIM)

# The portable archive: one folder holding the executable and the engine's loader.
set(zoq_portable_stage "${CMAKE_CURRENT_BINARY_DIR}/portable")
add_custom_command(OUTPUT "${zoq_portable}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${zoq_portable_stage}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${zoq_portable_stage}/${zoq_portable_name}"
            "${zoq_package_dir}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${zoq_shipped_program}" "${ZOQ_WEBVIEW2_LOADER_DLL}"
            "${zoq_portable_stage}/${zoq_portable_name}/"
    COMMAND "${CMAKE_COMMAND}" -E chdir "${zoq_portable_stage}"
            "${CMAKE_COMMAND}" -E tar cf "${zoq_portable}" --format=zip "${zoq_portable_name}"
    DEPENDS "${zoq_shipped_program}" "${ZOQ_WEBVIEW2_LOADER_DLL}"
    COMMENT "Building the portable archive ${zoq_portable}"
    VERBATIM)

add_custom_target(zoq-meet-windows-packages ALL DEPENDS "${zoq_installer}" "${zoq_portable}")

# For the installer tests (tests/win/installer), configured in another folder.
set(ZOQ_WINDOWS_INSTALLER "${zoq_installer}" CACHE INTERNAL "")
set(ZOQ_WINDOWS_PORTABLE "${zoq_portable}" CACHE INTERNAL "")
set(ZOQ_WINDOWS_INSTALLER_RECIPE "${zoq_package_dir}/installer.json" CACHE INTERNAL "")

# The recipe for variants: makensis, its options, the script and every definition but OUTFILE.
set(zoq_recipe_defines "")
foreach(define IN LISTS zoq_installer_defines)
    string(FIND "${define}" "=" split)
    string(SUBSTRING "${define}" 0 ${split} name)
    math(EXPR value_start "${split} + 1")
    string(SUBSTRING "${define}" ${value_start} -1 value)
    string(APPEND zoq_recipe_defines "    \"${name}\": \"${value}\",\n")
endforeach()
string(REGEX REPLACE ",\n$" "\n" zoq_recipe_defines "${zoq_recipe_defines}")
list(JOIN zoq_makensis_options "\", \"" zoq_recipe_options)
file(GENERATE OUTPUT "${zoq_package_dir}/installer.json" CONTENT "{
  \"makensis\": \"${ZOQ_MAKENSIS}\",
  \"options\": [\"${zoq_recipe_options}\"],
  \"script\": \"${zoq_installer_script}\",
  \"defines\": {
${zoq_recipe_defines}  }
}
")
