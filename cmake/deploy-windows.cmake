# Fills the Windows package folder and zips it; run by the windows_package target
# (WindowsPackage.cmake), which writes CONFIG with the programs, plug-ins and search folders.
#
# Every DLL a program or plug-in imports, directly or through another DLL, is either
#  - found in SEARCH_DIRS (Qt, the MinGW-w64 runtime): copied beside the programs, or
#  - a DLL of Windows itself, known by MinGW-w64 having its import library in IMPORT_LIBRARY_DIR
#    (or an api-ms-win-* API set): left to the system.
# Anything else fails the step, so a package never leaves out a DLL that Windows lacks.
cmake_minimum_required(VERSION 3.25)
include(${CONFIG})

file(REMOVE_RECURSE "${PACKAGE_DIR}")
file(MAKE_DIRECTORY "${PACKAGE_DIR}")
get_filename_component(stripped_dir "${PACKAGE_DIR}/../../stripped-dlls" ABSOLUTE)
file(MAKE_DIRECTORY "${stripped_dir}")
file(COPY ${PROGRAMS} DESTINATION "${PACKAGE_DIR}")

set(plugin_files)
foreach(entry IN LISTS PLUGINS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 type)
  list(GET parts 1 file)
  file(COPY "${file}" DESTINATION "${PACKAGE_DIR}/${type}")
  list(APPEND plugin_files "${file}")
endforeach()

# The DLLs the search folders offer, by lower-case name (Windows matches names without regard to
# case; the import tables spell them as they like). The first folder that has one wins.
set(offered_names)
foreach(dir IN LISTS SEARCH_DIRS)
  file(GLOB dlls "${dir}/*.dll")
  foreach(dll IN LISTS dlls)
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" lower)
    if(NOT lower IN_LIST offered_names)
      list(APPEND offered_names "${lower}")
      set("offered_${lower}" "${dll}")
    endif()
  endforeach()
endforeach()

set(queue ${PROGRAMS} ${plugin_files})
set(seen)
set(shipped)
set(missing)
while(queue)
  list(POP_FRONT queue file)
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE dumped)
  if(NOT dumped EQUAL 0)
    message(FATAL_ERROR "objdump could not read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" name "${import}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" lower)
    if(lower IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${lower}")
    string(REGEX REPLACE "\\.dll$" "" stem "${lower}")
    if(lower IN_LIST offered_names)
      get_filename_component(shipped_name "${offered_${lower}}" NAME)
      # Debian's MinGW-w64 runtime DLLs keep their symbols (libstdc++ is 23 MB with them). The
      # stripped copies are kept beside the package and made again only when their source
      # changes: strip stamps each PE file it writes with the time, and the setup program is
      # made again whenever a file of the package changed.
      set(kept "${stripped_dir}/${shipped_name}")
      if(NOT EXISTS "${kept}" OR "${offered_${lower}}" IS_NEWER_THAN "${kept}")
        execute_process(COMMAND "${STRIP}" --strip-unneeded -o "${kept}" "${offered_${lower}}"
                        RESULT_VARIABLE stripped)
        if(NOT stripped EQUAL 0)
          file(REMOVE "${kept}")
          message(FATAL_ERROR "could not copy ${offered_${lower}}")
        endif()
      endif()
      file(COPY "${kept}" DESTINATION "${PACKAGE_DIR}")
      list(APPEND shipped "${shipped_name}")
      list(APPEND queue "${offered_${lower}}")
    elseif(lower MATCHES "^(api|ext)-ms-" OR EXISTS "${IMPORT_LIBRARY_DIR}/lib${stem}.a")
      # Windows' own.
    else()
      list(APPEND missing "${name} (imported by ${file})")
    endif()
  endforeach()
endwhile()
if(missing)
  message(FATAL_ERROR "DLLs neither found nor part of Windows: ${missing}")
endif()
list(SORT shipped)
string(REPLACE ";" " " shipped_text "${shipped}")
message(STATUS "Windows package: ${PACKAGE_DIR} with ${shipped_text}")

get_filename_component(package_parent "${PACKAGE_DIR}" DIRECTORY)
get_filename_component(package_name "${PACKAGE_DIR}" NAME)
file(REMOVE "${PACKAGE_ZIP}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${PACKAGE_ZIP}" --format=zip "${package_name}"
                WORKING_DIRECTORY "${package_parent}" RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "could not write ${PACKAGE_ZIP}")
endif()
message(STATUS "Windows package zip: ${PACKAGE_ZIP}")
