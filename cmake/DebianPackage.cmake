# The Debian package of the Linux build (cpack -G DEB, from the build folder). Included after the
# install rules. Dependencies come from dpkg-shlibdeps; the scheme handler and the icons are
# registered by the desktop's own dpkg triggers (desktop-file-utils watches
# /usr/share/applications, hicolor-icon-theme watches /usr/share/icons/hicolor), which run again
# when the package is removed, so the package needs no maintainer scripts of its own. (CPack still
# adds two that call ldconfig, because the private module sits under /usr/lib; they are harmless,
# and lintian's warning about them is the price of not shipping empty scripts instead.)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${ZOQ_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "ZOQ")
set(CPACK_PACKAGE_CONTACT "ZOQ <desktop@zoq.uz>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://meet.zoq.uz/")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "desktop launcher for ZOQ Meet meetings
ZOQ Meet desktop opens one window with a launcher page where a meeting code
or link is joined, the account dashboard is opened, or the user continues in
the web browser. It opens zoqmeet: links, keeps a single running instance
and stays reachable from the tray.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The menu and the handler list are refreshed by these packages' triggers; the web engine's
# sandbox is a dependency of the engine itself.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, hicolor-icon-theme")
include(CPack)
