# Settings that make a build quicker and change nothing it produces or checks: the Qt and
# standard headers nearly every file includes parsed once per build instead of once per file,
# and a choice of linker.

# The linker: "default" keeps the compiler's own; any other value is passed as -fuse-ld=<value>
# (lld, mold, gold). Measured on this project, lld links the server and the tests no faster
# than GNU ld (a second or less each), so the default stays.
set(REMOTE_LINKER default CACHE STRING "Linker: default, or a -fuse-ld name (lld, mold ...)")
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT REMOTE_LINKER STREQUAL "default")
  add_link_options(-fuse-ld=${REMOTE_LINKER})
endif()

# One precompiled header for every target built with remote_options. GCC only: its check of a
# precompiled header is strict (CMake adds -Winvalid-pch, an error here with -Werror), so a
# target whose flags or macros do not match fails to build instead of being built differently.
# The header holds only Qt headers that read none of the per-module macros (QT_WIDGETS_LIB ...)
# and none of QtTest, whose headers depend on them and on each test's folder macros; the target
# that makes it carries only Qt Core's macros, which every target has. QGuiApplication and
# QApplication stay out: each redefines qApp as a cast to its own class, which would turn every
# file's qApp into a QApplication, in programs that have none.
# The MinGW-w64 cross-build has it too (318 to 255 processor seconds for the program and its
# Wine-run programs, which then pass under Wine as before).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT REMOTE_FUZZ)
  set(remote_pch_default ON)
else()
  set(remote_pch_default OFF)
endif()
option(REMOTE_PCH "Precompile the common Qt and standard headers once for all targets"
       ${remote_pch_default})

function(remote_setup_pch)
  if(NOT REMOTE_PCH)
    return()
  endif()
  # PipeWire's flags define _REENTRANT, which glibc's headers test (and then ignore: with
  # _GNU_SOURCE, which g++ always sets, it selects nothing more). Defined for every target, the
  # one header serves the targets with PipeWire and those without alike.
  if(NOT WIN32)
    target_compile_definitions(remote_options INTERFACE _REENTRANT)
  endif()
  remote_add_pch_target(remote_pch)
  target_link_libraries(remote_pch PRIVATE remote_options Qt6::Core)
  target_precompile_headers(remote_pch PRIVATE ${remote_pch_headers})
endfunction()
# The target that makes a precompiled header: an empty file, and every Qt module's headers to
# find, whatever modules the target's own links bring (they decide its macros).
function(remote_add_pch_target name)
  file(WRITE ${CMAKE_BINARY_DIR}/${name}.cpp "// makes a precompiled header\n")
  add_library(${name} OBJECT ${CMAKE_BINARY_DIR}/${name}.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  foreach(module Gui Network Widgets)
    target_include_directories(${name} SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()
set(remote_pch_headers
    <algorithm> <functional> <memory> <optional> <string> <utility> <vector>
    <QByteArray> <QCoreApplication> <QDebug> <QDeadlineTimer> <QDir> <QElapsedTimer> <QFile>
    <QHash> <QIODevice> <QList> <QObject> <QPointer> <QProcess> <QRegularExpression> <QSettings>
    <QSocketNotifier> <QString> <QStringList> <QTemporaryDir> <QThread> <QTimer>
    <QColor> <QImage>
    <QHostAddress> <QTcpServer> <QTcpSocket> <QUdpSocket>
    <QWidget>)

# The test programs are a third of what is compiled, and each parses QtTest on top of the shared
# header. QtTest's headers read which of Qt's Gui, Widgets and Network a program uses (its
# QT_*_LIB macros, which pick QTEST_MAIN's application class) and the folder macros
# QT_TESTCASE_BUILDDIR and QT_TESTCASE_SOURCEDIR, which differ per folder. So the tests get one
# more header per set of those three modules, and every test target the same two folders: the
# project root's, which QFINDTESTDATA (unused here) would search as well as the test's own file's
# folder. Qt gives only the build folder a property of its own; the source folder's definition
# is made to read one the same way.
set(remote_test_modules Gui Network Widgets)
function(remote_use_one_test_folder target)
  set_target_properties(${target} PROPERTIES QT_TESTCASE_BUILDDIR ${CMAKE_BINARY_DIR}
                                             REMOTE_TESTCASE_SOURCEDIR ${CMAKE_SOURCE_DIR})
endfunction()
function(remote_setup_test_pch)
  if(NOT REMOTE_PCH OR NOT TARGET Qt6::Test)
    return()
  endif()
  get_target_property(definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
  list(TRANSFORM definitions REPLACE "^QT_TESTCASE_SOURCEDIR=.*$"
       "QT_TESTCASE_SOURCEDIR=\"$<IF:$<BOOL:$<TARGET_PROPERTY:REMOTE_TESTCASE_SOURCEDIR>>,$<TARGET_PROPERTY:REMOTE_TESTCASE_SOURCEDIR>,$<TARGET_PROPERTY:SOURCE_DIR>>\"")
  set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${definitions}")
endfunction()

# The Qt modules a target compiles with: those it links and, through the libraries it links,
# those they pass on to it (not those they link privately: $<LINK_ONLY:...>).
function(remote_qt_modules target out)
  set(seen "")
  set(queue ${target})
  set(modules "")
  list(LENGTH queue left)
  while(left GREATER 0)
    list(POP_FRONT queue item)
    list(LENGTH queue left)
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt6::(.+)$")
      list(APPEND modules ${CMAKE_MATCH_1})
    endif()
    if(item STREQUAL target)
      get_target_property(deps ${item} LINK_LIBRARIES)
    else()
      get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(dep IN LISTS deps)
      if(dep AND NOT dep MATCHES "^\\$<")
        list(APPEND queue ${dep})
      endif()
    endforeach()
    list(LENGTH queue left)
  endwhile()
  set(${out} ${modules} PARENT_SCOPE)
endfunction()

# The header for a test target: made once per set of the modules QtTest reads.
function(remote_test_pch_for target out)
  remote_qt_modules(${target} modules)
  set(${out} "" PARENT_SCOPE)
  if(NOT "Test" IN_LIST modules)
    return()
  endif()
  set(key "")
  set(libs "")
  foreach(module IN LISTS remote_test_modules)
    if(module IN_LIST modules)
      string(APPEND key _${module})
      list(APPEND libs Qt6::${module})
    endif()
  endforeach()
  set(pch remote_pch_test${key})
  if(NOT TARGET ${pch})
    remote_add_pch_target(${pch})
    target_link_libraries(${pch} PRIVATE remote_options Qt6::Core Qt6::Test ${libs})
    remote_use_one_test_folder(${pch})
    target_precompile_headers(${pch} PRIVATE ${remote_pch_headers} <QTest> <QSignalSpy>)
  endif()
  set(${out} ${pch} PARENT_SCOPE)
endfunction()

# In a unity build GCC sees each file as included by the unity file, and warns about a class in
# it that holds a type from that file's anonymous namespace as it would about one in a header
# (-Wsubobject-linkage). That warning means nothing there; builds that are not unity builds,
# the build stage's among them, keep it.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(remote_options INTERFACE -Wno-subobject-linkage)
endif()

# Every C++ target of the project that is built with remote_options uses that header: called
# once all folders are added, so that targets added later in any folder take part without a
# list. Loading the header costs about a second per file, more than a file that includes no Qt
# header at all spends on its own includes: such files, told apart by their own text and that of
# the headers beside them that they include, are compiled without it. In unity builds
# (CMAKE_UNITY_BUILD) a file that includes X11's headers is compiled on its own, so that their
# macros (None, Status, KeyPress ...) never reach the files after it.
function(remote_tune_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target MATCHES "^remote_pch")
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(NOT libs OR NOT "remote_options" IN_LIST libs)
      continue()
    endif()
    # Only targets that link Qt themselves share its flags (-fPIC, its include folders); a
    # Qt-free library compiled with the header would fail its check, in a unity file above all,
    # where no file's own skip applies.
    set(links_qt FALSE)
    foreach(lib IN LISTS libs)
      if(lib MATCHES "^Qt6::")
        set(links_qt TRUE)
      endif()
    endforeach()
    if(REMOTE_PCH AND links_qt)
      remote_test_pch_for(${target} test_pch)
      if(test_pch)
        remote_use_one_test_folder(${target})
        target_precompile_headers(${target} REUSE_FROM ${test_pch})
      else()
        target_precompile_headers(${target} REUSE_FROM remote_pch)
      endif()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    # AUTOMOC's mocs_compilation.cpp is empty when every moc output is included by a .cpp (one
    # file tests): it then skips the header too. Told by the target's headers, listed or beside
    # its sources, none of which declares a Q_OBJECT, Q_GADGET or Q_NAMESPACE.
    set(has_moc_header FALSE)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
      if(NOT EXISTS ${path})
        continue()
      endif()
      cmake_path(GET path PARENT_PATH here)
      cmake_path(REMOVE_EXTENSION path LAST_ONLY OUTPUT_VARIABLE stem)
      if(EXISTS ${stem}.h)
        file(STRINGS ${stem}.h moc_lines REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
        if(moc_lines)
          set(has_moc_header TRUE)
        endif()
      endif()
      file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
      set(texts "${includes}")
      foreach(line IN LISTS includes)
        if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
          set(header ${here}/${CMAKE_MATCH_1})
          if(EXISTS ${header})
            file(STRINGS ${header} more REGEX "^[ \t]*#[ \t]*include[ \t]*<")
            list(APPEND texts "${more}")
          endif()
        endif()
      endforeach()
      if(REMOTE_PCH AND NOT texts MATCHES "#[ \t]*include[ \t]*<Q")
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      endif()
      if(texts MATCHES "#[ \t]*include[ \t]*<X11/")
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(h|hpp)$")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
        if(EXISTS ${path})
          file(STRINGS ${path} moc_lines REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
          if(moc_lines)
            set(has_moc_header TRUE)
          endif()
        endif()
      endif()
    endforeach()
    if(REMOTE_PCH AND NOT has_moc_header)
      set_property(SOURCE ${binary_dir}/${target}_autogen/mocs_compilation.cpp
                   TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    remote_tune_targets(${sub})
  endforeach()
endfunction()
