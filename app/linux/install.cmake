# Installation of the Linux build (included from app/CMakeLists.txt): the launcher, the program
# module and the web process extension where they look for each other (<prefix>/lib/zoq-meet
# beside ../bin), the desktop entry that registers the zoqmeet: scheme, and the application icon
# in the hicolor theme under the application identifier (the window and tray icon are looked up
# by that name).
install(TARGETS zoq-meet RUNTIME DESTINATION bin)
install(TARGETS zoq-meet-program LIBRARY DESTINATION lib/${ZOQ_PACKAGE_NAME})
get_property(_zoq_web_extensions GLOBAL PROPERTY SHELL_GTK_WEB_EXTENSIONS)
foreach(_extension IN LISTS _zoq_web_extensions)
    install(TARGETS ${_extension} LIBRARY DESTINATION lib/${ZOQ_PACKAGE_NAME}/web-extensions)
endforeach()
install(FILES "${CMAKE_CURRENT_LIST_DIR}/zoq-meet.desktop" DESTINATION share/applications)
install(FILES "${PROJECT_SOURCE_DIR}/assets/desktop/icon.png"
    DESTINATION share/icons/hicolor/256x256/apps
    RENAME uz.zoq.meet.desktop.png)
