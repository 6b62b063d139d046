# The folder a Windows user gets, and a zip of it: both programs beside the Qt DLLs they load, the
# Qt plug-ins loaded at run time (the windows platform, the JPEG writer of the screen stream, the
# native widget style) and the MinGW-w64 runtime DLLs. It does for the MinGW-w64 build what
# windeployqt does for an MSVC one, and needs nothing of Windows to run:
#
#   cmake --build <build> --target windows_package
#
# gives <build>/package/KelvoRemoteServer/ and <build>/KelvoRemoteServer-<version>-windows-x86_64.zip.
# The DLLs are found by reading the import tables of the programs and plug-ins (and of every DLL
# found that way) with objdump; deploy-windows.cmake says how each one is placed.
set(remote_package_programs KelvoRemoteServer remote-client)
set(remote_package_plugins
  Qt6::QWindowsIntegrationPlugin Qt6::QJpegPlugin Qt6::QWindowsVistaStylePlugin
  Qt6::QTlsBackendOpenSSLPlugin)

# The MinGW-w64 runtime: libstdc++ and libgcc_s beside the compiler, winpthread in the sysroot.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE remote_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(remote_compiler_runtime_dir "${remote_libstdcxx}" DIRECTORY)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-sysroot
                OUTPUT_VARIABLE remote_sysroot OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT remote_sysroot)
  set(remote_sysroot /usr/x86_64-w64-mingw32)
endif()

set(remote_package_dir ${CMAKE_BINARY_DIR}/package/KelvoRemoteServer)
set(remote_package_zip
    ${CMAKE_BINARY_DIR}/KelvoRemoteServer-${PROJECT_VERSION}-windows-x86_64.zip)

set(plugin_entries)
foreach(plugin IN LISTS remote_package_plugins)
  list(APPEND plugin_entries
       "$<TARGET_PROPERTY:${plugin},QT_PLUGIN_TYPE>|$<TARGET_FILE:${plugin}>")
endforeach()
set(program_files)
foreach(program IN LISTS remote_package_programs)
  list(APPEND program_files "$<TARGET_FILE:${program}>")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-package.cmake CONTENT "
set(PACKAGE_DIR \"${remote_package_dir}\")
set(PACKAGE_ZIP \"${remote_package_zip}\")
set(PROGRAMS \"${program_files}\")
set(PLUGINS \"${plugin_entries}\")
set(SEARCH_DIRS \"$<TARGET_FILE_DIR:Qt6::Core>;${remote_compiler_runtime_dir};${remote_sysroot}/lib\")
set(IMPORT_LIBRARY_DIR \"${remote_sysroot}/lib\")
set(OBJDUMP \"${CMAKE_OBJDUMP}\")
set(STRIP \"${CMAKE_STRIP}\")
")

add_custom_target(windows_package
  COMMAND ${CMAKE_COMMAND} -DCONFIG=${CMAKE_BINARY_DIR}/windows-package.cmake
          -P ${CMAKE_CURRENT_LIST_DIR}/deploy-windows.cmake
  DEPENDS ${remote_package_programs}
  COMMENT "Packaging the Windows programs into ${remote_package_dir}"
  VERBATIM)

# The setup program a Windows user runs (windows-installer.nsi says what it does), made from the
# same folder by Debian's makensis:
#
#   cmake --build <build> --target windows_installer
#
# gives <build>/KelvoRemoteServer-<version>-windows-x86_64-setup.exe.
find_program(REMOTE_MAKENSIS makensis)
if(REMOTE_MAKENSIS)
  set(remote_installer
      ${CMAKE_BINARY_DIR}/KelvoRemoteServer-${PROJECT_VERSION}-windows-x86_64-setup.exe)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/windows-installer.cmake CONTENT "
set(PACKAGE_DIR \"${remote_package_dir}\")
set(VERSION \"${PROJECT_VERSION}\")
set(OUTFILE \"${remote_installer}\")
set(SCRIPT \"${CMAKE_CURRENT_LIST_DIR}/windows-installer.nsi\")
set(ICON \"${PROJECT_SOURCE_DIR}/resources/KelvoRemoteServer.ico\")
set(LICENSE \"${PROJECT_SOURCE_DIR}/LICENSE\")
set(MAKENSIS \"${REMOTE_MAKENSIS}\")
")
  add_custom_target(windows_installer
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${CMAKE_BINARY_DIR}/windows-installer.cmake
            -P ${CMAKE_CURRENT_LIST_DIR}/make-windows-installer.cmake
    COMMENT "Making the Windows setup program ${remote_installer}"
    VERBATIM)
  add_dependencies(windows_installer windows_package)
else()
  message(STATUS "makensis not found: no windows_installer target (Debian's nsis has it)")
endif()
