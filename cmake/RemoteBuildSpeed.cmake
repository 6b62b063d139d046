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
# Not in the MinGW cross-build yet: it has not been run with the header under Wine.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT REMOTE_FUZZ AND NOT WIN32)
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
  file(WRITE ${CMAKE_BINARY_DIR}/remote_pch.cpp "// makes the shared precompiled header\n")
  add_library(remote_pch OBJECT ${CMAKE_BINARY_DIR}/remote_pch.cpp)
  set_target_properties(remote_pch PROPERTIES AUTOMOC OFF)
  target_link_libraries(remote_pch PRIVATE remote_options Qt6::Core)
  foreach(module Gui Network Widgets)
    target_include_directories(remote_pch SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_precompile_headers(remote_pch PRIVATE
    <algorithm> <functional> <memory> <optional> <string> <utility> <vector>
    <QByteArray> <QCoreApplication> <QDebug> <QDeadlineTimer> <QDir> <QElapsedTimer> <QFile>
    <QHash> <QIODevice> <QList> <QObject> <QPointer> <QProcess> <QRegularExpression> <QSettings>
    <QSocketNotifier> <QString> <QStringList> <QTemporaryDir> <QThread> <QTimer>
    <QColor> <QImage>
    <QHostAddress> <QTcpServer> <QTcpSocket> <QUdpSocket>
    <QWidget>)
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
       OR target STREQUAL "remote_pch")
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
      target_precompile_headers(${target} REUSE_FROM remote_pch)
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
