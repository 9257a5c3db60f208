# Helpers that let one test definition serve the Linux build and the Windows build, whose test
# programs run under Wine (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR).

# zoq_runtime_path(<var> <path>): <path> as the test program sees it when it runs. Wine maps the
# Linux root folder to drive Z:.
function(zoq_runtime_path var path)
    if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
        set(${var} "Z:${path}" PARENT_SCOPE)
    else()
        set(${var} "${path}" PARENT_SCOPE)
    endif()
endfunction()

# zoq_add_unit_suite(<target> [TEST_PREFIX <prefix>] [TIMEOUT <seconds>]): registers a GoogleTest
# program with the label "unit". Natively each test case becomes a CTest test. Under Wine each
# start costs a Wine prefix of its own, so the whole program is one CTest test (label "wine" as
# well) whose output lists every case.
function(zoq_add_unit_suite target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TEST_PREFIX;TIMEOUT" "")
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    if(CMAKE_CROSSCOMPILING)
        add_test(NAME "${ARG_TEST_PREFIX}${target}" COMMAND ${target} --gtest_color=no)
        # The whole program in one run, plus the Wine prefix's creation; the runner's own bound
        # comes first, so that it still ends the prefix's processes.
        math(EXPR program_timeout "${ARG_TIMEOUT} * 5 + 30")
        math(EXPR suite_timeout "${program_timeout} + 30")
        set_tests_properties("${ARG_TEST_PREFIX}${target}" PROPERTIES
            LABELS "unit;wine" TIMEOUT ${suite_timeout}
            ENVIRONMENT "ZOQ_WINE_TIMEOUT=${program_timeout};ZOQ_WINE_TEMPLATE=${CMAKE_BINARY_DIR}/wine-template")
    else()
        # Cases are named by gtest's own names (parameterised suites give theirs a name), without
        # the printed parameter CMake would otherwise append.
        gtest_discover_tests(${target}
            TEST_PREFIX "${ARG_TEST_PREFIX}"
            NO_PRETTY_VALUES
            PROPERTIES LABELS unit TIMEOUT ${ARG_TIMEOUT}
            DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
