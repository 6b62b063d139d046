# Makes the Windows setup program from the package folder with makensis; run by the
# windows_installer target (WindowsPackage.cmake), whose CONFIG names the folder, the script and
# the output. VERSION and OUTFILE given with -D take the place of CONFIG's, and COMPRESSOR names
# makensis' compressor (lzma otherwise): the Wine test makes an older version's setup program
# this way, quickly, to upgrade over it.
cmake_minimum_required(VERSION 3.25)
foreach(given VERSION OUTFILE)
  if(DEFINED ${given})
    set(given_${given} "${${given}}")
  endif()
endforeach()
include(${CONFIG})
foreach(given VERSION OUTFILE)
  if(DEFINED given_${given})
    set(${given} "${given_${given}}")
  endif()
endforeach()

if(NOT EXISTS "${PACKAGE_DIR}/KelvoRemoteServer.exe")
  message(FATAL_ERROR "no package in ${PACKAGE_DIR}: build the windows_package target first")
endif()

# The uninstaller removes exactly the files the package has (deepest folders last), never a
# whole folder, so nothing the user put beside them goes with them.
file(GLOB_RECURSE files RELATIVE "${PACKAGE_DIR}" LIST_DIRECTORIES false "${PACKAGE_DIR}/*")
file(GLOB_RECURSE folders RELATIVE "${PACKAGE_DIR}" LIST_DIRECTORIES true "${PACKAGE_DIR}/*")
list(REMOVE_ITEM folders ${files})
list(SORT files)
list(SORT folders ORDER DESCENDING)
set(lines "")
foreach(file IN LISTS files)
  string(REPLACE "/" "\\" file "${file}")
  string(APPEND lines "Delete \"$INSTDIR\\${file}\"\n")
endforeach()
foreach(folder IN LISTS folders)
  string(REPLACE "/" "\\" folder "${folder}")
  string(APPEND lines "RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
get_filename_component(work "${OUTFILE}" DIRECTORY)
get_filename_component(stem "${OUTFILE}" NAME_WE)
set(uninstall_files "${work}/${stem}-uninstall-files.nsh")
file(WRITE "${uninstall_files}" "${lines}")

# The package folder is made afresh by every build of windows_package: the setup program is made
# again only when a file in it, the script or a define changed (compressing takes ~20 s).
set(digest_input "${VERSION}|${COMPRESSOR}|${OUTFILE}")
file(SHA256 "${SCRIPT}" script_digest)
string(APPEND digest_input "|${script_digest}")
foreach(file IN LISTS files)
  file(SHA256 "${PACKAGE_DIR}/${file}" file_digest)
  string(APPEND digest_input "|${file}=${file_digest}")
endforeach()
string(SHA256 digest "${digest_input}")
set(stamp "${work}/${stem}.digest")
if(EXISTS "${OUTFILE}" AND EXISTS "${stamp}")
  file(READ "${stamp}" previous)
  if(previous STREQUAL digest)
    file(SIZE "${OUTFILE}" size)
    math(EXPR kib "${size} / 1024")
    message(STATUS "Windows setup program: ${OUTFILE} (${kib} KiB, unchanged)")
    return()
  endif()
endif()
file(REMOVE "${stamp}")

set(extra)
if(COMPRESSOR)
  list(APPEND extra "-DCOMPRESSOR=${COMPRESSOR}")
endif()
execute_process(
  COMMAND "${MAKENSIS}" -V2 -NOCD ${extra} "-DVERSION=${VERSION}" "-DPACKAGE_DIR=${PACKAGE_DIR}"
          "-DUNINSTALL_FILES=${uninstall_files}" "-DOUTFILE=${OUTFILE}" "-DICON=${ICON}"
          "-DLICENSE=${LICENSE}" "${SCRIPT}"
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "makensis could not make ${OUTFILE}")
endif()
file(WRITE "${stamp}" "${digest}")
file(SIZE "${OUTFILE}" size)
math(EXPR kib "${size} / 1024")
message(STATUS "Windows setup program: ${OUTFILE} (${kib} KiB)")
