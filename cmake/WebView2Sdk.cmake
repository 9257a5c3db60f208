# The Microsoft Edge WebView2 SDK, restored from NuGet with the dotnet CLI into the build tree at
# configure time (never committed). A download-only project pins one version; a later configure
# finds the restored package and asks nothing of the network.
#
# Provides:
#   webview2_sdk               INTERFACE target: the SDK's build/native/include
#   ZOQ_WEBVIEW2_INCLUDE_DIR   that folder (WebView2.h)
#   ZOQ_WEBVIEW2_LOADER_DLL    the x64 WebView2Loader.dll, to be shipped beside the executable
#   ZOQ_WEBVIEW2_VERSION       the pinned package version (a cache variable)

set(ZOQ_WEBVIEW2_VERSION "1.0.4314.35" CACHE STRING "Version of the NuGet package Microsoft.Web.WebView2")

set(webview2_root "${CMAKE_BINARY_DIR}/webview2-sdk")
set(webview2_packages "${webview2_root}/packages")
set(webview2_package_dir "${webview2_packages}/microsoft.web.webview2/${ZOQ_WEBVIEW2_VERSION}")
set(ZOQ_WEBVIEW2_INCLUDE_DIR "${webview2_package_dir}/build/native/include")
set(ZOQ_WEBVIEW2_LOADER_DLL "${webview2_package_dir}/build/native/x64/WebView2Loader.dll")

if(NOT EXISTS "${ZOQ_WEBVIEW2_INCLUDE_DIR}/WebView2.h" OR NOT EXISTS "${ZOQ_WEBVIEW2_LOADER_DLL}")
    find_program(ZOQ_DOTNET dotnet)
    if(NOT ZOQ_DOTNET)
        message(FATAL_ERROR "The WebView2 SDK is restored from NuGet with the dotnet CLI, which is "
                            "not on PATH.")
    endif()
    # The project only downloads; it targets the installed SDK's own framework so that the restore
    # needs no targeting pack from the registry.
    execute_process(COMMAND "${ZOQ_DOTNET}" --version
        OUTPUT_VARIABLE dotnet_version OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE dotnet_result)
    if(NOT dotnet_result EQUAL 0 OR NOT dotnet_version MATCHES "^([0-9]+)\\.")
        message(FATAL_ERROR "`dotnet --version` failed (${dotnet_result}): ${dotnet_version}")
    endif()
    set(dotnet_framework "net${CMAKE_MATCH_1}.0")
    file(WRITE "${webview2_root}/restore/webview2-sdk.csproj"
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup>
    <TargetFramework>${dotnet_framework}</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include=\"Microsoft.Web.WebView2\" Version=\"[${ZOQ_WEBVIEW2_VERSION}]\" />
  </ItemGroup>
</Project>
")
    message(STATUS "Restoring Microsoft.Web.WebView2 ${ZOQ_WEBVIEW2_VERSION} from NuGet")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env
                DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
                DOTNET_CLI_USE_MSBUILD_SERVER=0 MSBUILDDISABLENODEREUSE=1
                "${ZOQ_DOTNET}" restore "${webview2_root}/restore/webview2-sdk.csproj"
                --packages "${webview2_packages}" --disable-build-servers --verbosity quiet --nologo
        RESULT_VARIABLE restore_result
        OUTPUT_VARIABLE restore_output
        ERROR_VARIABLE restore_output)
    if(NOT restore_result EQUAL 0 OR NOT EXISTS "${ZOQ_WEBVIEW2_INCLUDE_DIR}/WebView2.h"
       OR NOT EXISTS "${ZOQ_WEBVIEW2_LOADER_DLL}")
        message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 ${ZOQ_WEBVIEW2_VERSION} failed "
                            "(dotnet restore exited ${restore_result}):\n${restore_output}")
    endif()
endif()
message(STATUS "WebView2 SDK ${ZOQ_WEBVIEW2_VERSION}: ${webview2_package_dir}")

add_library(webview2_sdk INTERFACE)
# The SDK's header is not ours to keep warning-free.
target_include_directories(webview2_sdk SYSTEM INTERFACE "${ZOQ_WEBVIEW2_INCLUDE_DIR}")
