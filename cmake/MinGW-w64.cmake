# Cross-builds for 64-bit Windows with Debian's MinGW-w64, posix-threads flavour (the one Qt for
# MinGW is built with: std::thread and std::mutex need it).
#
# With REMOTE_WINDOWS_QT naming an unpacked Qt for Windows (the folder holding bin/, lib/ and
# plugins/), Qt's packages are found there, and moc, rcc and uic come from the host's Qt of the
# same version (QT_HOST_PATH, /usr by default: Debian's qt6-base-dev-tools):
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake \
#     -DREMOTE_WINDOWS_QT=<unpacked>/prefix
#
# Without it only Qt-free programs can be built (tests/windows/mingw).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# try_compile() projects read this file again and see only the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES REMOTE_WINDOWS_QT QT_HOST_PATH)

if(REMOTE_WINDOWS_QT)
  # The Qt folder is a find root and its lib/cmake the prefix inside it, as Qt's own toolchain
  # file does: a prefix equal to a root would be joined onto it twice.
  list(PREPEND CMAKE_FIND_ROOT_PATH "${REMOTE_WINDOWS_QT}")
  list(PREPEND CMAKE_PREFIX_PATH "${REMOTE_WINDOWS_QT}/lib/cmake")
  if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr CACHE PATH "Host Qt with moc, rcc and uic of the same version")
  endif()
endif()
