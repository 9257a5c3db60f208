# Brotli for the shell (decoder, at run time) and its tests (encoder): the targets brotli::dec and
# brotli::enc.
#
# Natively they are Debian's libbrotli through pkg-config. Debian packages no Brotli for MinGW-w64,
# so the Windows build compiles the library from Debian's own source package. The source is fetched
# once at configure time with apt-get, using a private package list in the build tree (the
# machine's APT configuration is left alone), and extracted with dpkg-source; apt verifies it
# against Debian's signed index.

if(NOT CMAKE_CROSSCOMPILING)
    pkg_check_modules(ZOQ_BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
    pkg_check_modules(ZOQ_BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
    add_library(brotli::dec ALIAS PkgConfig::ZOQ_BROTLIDEC)
    add_library(brotli::enc ALIAS PkgConfig::ZOQ_BROTLIENC)
    return()
endif()

# Debian 12's release version of the source. The archive's security updates of the library are not
# served as source here; the decoder only ever reads the page packed into the executable itself.
set(ZOQ_BROTLI_SOURCE_VERSION "1.0.9-2" CACHE STRING "Version of Debian's brotli source package")
set(brotli_version "${ZOQ_BROTLI_SOURCE_VERSION}")
set(brotli_root "${CMAKE_BINARY_DIR}/brotli-source")
set(brotli_source "${brotli_root}/brotli-${brotli_version}")

if(NOT EXISTS "${brotli_source}/c/include/brotli/decode.h")
    message(STATUS "Fetching Debian's source of brotli ${brotli_version}")
    set(apt_dir "${brotli_root}/apt")
    file(REMOVE_RECURSE "${brotli_root}")
    file(MAKE_DIRECTORY "${apt_dir}/lists/partial" "${apt_dir}/cache/archives/partial")
    file(WRITE "${apt_dir}/sources.list"
        "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
        "http://deb.debian.org/debian bookworm main\n")
    execute_process(COMMAND id -un OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(apt_options
        -o "Dir::Etc::SourceList=${apt_dir}/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o "Dir::State::Lists=${apt_dir}/lists" -o "Dir::Cache=${apt_dir}/cache"
        -o "APT::Sandbox::User=${user}")
    foreach(step "update" "source;--download-only;brotli=${brotli_version}")
        execute_process(COMMAND apt-get -q ${apt_options} ${step}
            WORKING_DIRECTORY "${brotli_root}"
            RESULT_VARIABLE step_result OUTPUT_VARIABLE step_output ERROR_VARIABLE step_output)
        if(NOT step_result EQUAL 0)
            message(FATAL_ERROR "apt-get ${step} for brotli's source failed:\n${step_output}")
        endif()
    endforeach()
    string(REGEX REPLACE "^[0-9]+:" "" brotli_file_version "${brotli_version}")
    execute_process(
        COMMAND dpkg-source --no-check -x "brotli_${brotli_file_version}.dsc" "${brotli_source}"
        WORKING_DIRECTORY "${brotli_root}"
        RESULT_VARIABLE extract_result OUTPUT_VARIABLE extract_output ERROR_VARIABLE extract_output)
    if(NOT extract_result EQUAL 0 OR NOT EXISTS "${brotli_source}/c/include/brotli/decode.h")
        message(FATAL_ERROR "Extracting brotli's source failed:\n${extract_output}")
    endif()
    file(REMOVE_RECURSE "${apt_dir}")
endif()

file(GLOB brotli_common_sources "${brotli_source}/c/common/*.c")
file(GLOB brotli_dec_sources "${brotli_source}/c/dec/*.c")
file(GLOB brotli_enc_sources "${brotli_source}/c/enc/*.c")
add_library(zoq_brotli_common STATIC ${brotli_common_sources})
target_include_directories(zoq_brotli_common SYSTEM PUBLIC "${brotli_source}/c/include")
add_library(zoq_brotli_dec STATIC ${brotli_dec_sources})
target_link_libraries(zoq_brotli_dec PUBLIC zoq_brotli_common)
add_library(zoq_brotli_enc STATIC ${brotli_enc_sources})
target_link_libraries(zoq_brotli_enc PUBLIC zoq_brotli_common)
add_library(brotli::dec ALIAS zoq_brotli_dec)
add_library(brotli::enc ALIAS zoq_brotli_enc)
