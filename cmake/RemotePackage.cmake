# The Debian package, built with `cpack -G DEB` in a build folder. One package holds the server
# and the command-line client: the client is small, links the same Qt libraries, and is how a
# user checks a set-up without the phone. Library dependencies are read from the installed
# binaries by dpkg-shlibdeps; the X11 platform plugin, which Qt loads at run time and no
# binary links, is named by hand.

set(CPACK_PACKAGE_NAME ${REMOTE_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Kelvo Labs")
set(CPACK_PACKAGE_CONTACT "Kelvo Labs <${REMOTE_CONTACT}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lets a phone drive this computer over Wi-Fi or Bluetooth")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvo Remote Server is the computer's side of a phone remote control. The phone\n"
    "finds it on the local network, or connects over Bluetooth, and then moves and\n"
    "clicks the pointer, scrolls, types text and key combinations, presses media and\n"
    "volume keys, and can watch a live picture of the screen.\n"
    "\n"
    "The package also holds remote-client, a command-line stand-in for the phone\n"
    "that checks a set-up without it.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${REMOTE_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
