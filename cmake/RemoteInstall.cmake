# What `cmake --install` puts where on a Linux desktop, besides the two programs (installed by
# their own folders): the menu entry, the icon in the hicolor theme, the AppStream metainfo,
# the man pages and the Debian package's documentation. The desktop entry's name is the
# application id, which the log-on entry written by XdgAutostartStore shares.

set(REMOTE_APP_ID com.kelvolabs.RemoteServer)
# The package's name, also the name of its documentation folder.
set(REMOTE_PACKAGE_NAME kelvo-remote-server)
set(REMOTE_HOMEPAGE_URL "https://kelvolabs.example/remote-server"
    CACHE STRING "Home page named by the AppStream metainfo and the Debian package")
set(REMOTE_CONTACT "packaging@kelvolabs.example"
    CACHE STRING "Mail address of the package's maintainer")

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(linux_resources ${PROJECT_SOURCE_DIR}/resources/linux)

install(FILES ${linux_resources}/${REMOTE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${linux_resources}/${REMOTE_APP_ID}.metainfo.xml
               ${CMAKE_BINARY_DIR}/install/${REMOTE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/${REMOTE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

foreach(size 16 24 32 48 64 128 256)
  install(FILES ${linux_resources}/icons/${size}x${size}/${REMOTE_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${linux_resources}/icons/${REMOTE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Man pages and the changelog are installed compressed, without a time stamp in the gzip
# header, so that two builds of one source give the same package.
configure_file(${linux_resources}/debian/copyright ${CMAKE_BINARY_DIR}/install/copyright @ONLY)
configure_file(${linux_resources}/debian/changelog ${CMAKE_BINARY_DIR}/install/changelog @ONLY)
set(compressed)
foreach(source IN ITEMS ${linux_resources}/man/KelvoRemoteServer.1
                        ${linux_resources}/man/remote-client.1
                        ${CMAKE_BINARY_DIR}/install/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/install/${name}.gz
                     COMMAND gzip -n -9 -c ${source} > ${CMAKE_BINARY_DIR}/install/${name}.gz
                     DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${CMAKE_BINARY_DIR}/install/${name}.gz)
endforeach()
add_custom_target(remote_install_files ALL DEPENDS ${compressed})

install(FILES ${CMAKE_BINARY_DIR}/install/KelvoRemoteServer.1.gz
              ${CMAKE_BINARY_DIR}/install/remote-client.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/install/copyright ${CMAKE_BINARY_DIR}/install/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${REMOTE_PACKAGE_NAME})

# Hardening that Debian's own packages get from dpkg-buildflags: fortified libc calls (they
# need optimisation, so not in Debug builds) and a fully read-only GOT. Sanitizer and fuzzing
# builds keep their own instrumentation alone.
if(NOT REMOTE_SANITIZE AND NOT REMOTE_FUZZ)
  target_compile_definitions(remote_options INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  target_link_options(remote_options INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()
