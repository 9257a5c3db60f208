# zoq_configure_windows_resources(<output.rc> <icon.ico>): writes the executable's resource script
# from zoq-meet.rc.in, filling in the project's version, the product and maker names, the icon and
# the application manifest beside this file.

if(NOT DEFINED ZOQ_PRODUCT_NAME)
    set(ZOQ_PRODUCT_NAME "ZOQ Meet")
endif()
if(NOT DEFINED ZOQ_COMPANY_NAME)
    set(ZOQ_COMPANY_NAME "ZOQ")
endif()

set(ZOQ_WINDOWS_RESOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(ZOQ_WINDOWS_MANIFEST "${ZOQ_WINDOWS_RESOURCE_DIR}/zoq-meet.manifest")
set(ZOQ_WINDOWS_ICON "${PROJECT_SOURCE_DIR}/assets/desktop/icon.ico")
if(NOT EXISTS "${ZOQ_WINDOWS_ICON}")
    message(FATAL_ERROR "The Windows resources need the application icon ${ZOQ_WINDOWS_ICON}.")
endif()

function(zoq_configure_windows_resources output icon)
    set(ZOQ_WINDOWS_ICON "${icon}")
    configure_file("${ZOQ_WINDOWS_RESOURCE_DIR}/zoq-meet.rc.in" "${output}" @ONLY)
endfunction()
