# Shared compile settings and small helpers used by every folder.

add_library(remote_options INTERFACE)
target_compile_options(remote_options INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra>
  $<$<AND:$<BOOL:${REMOTE_WERROR}>,$<CXX_COMPILER_ID:GNU,Clang>>:-Werror>)

if(REMOTE_SANITIZE STREQUAL "thread")
  target_compile_options(remote_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(remote_options INTERFACE -fsanitize=thread)
elseif(REMOTE_SANITIZE)
  target_compile_options(remote_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(remote_options INTERFACE -fsanitize=address,undefined)
endif()

if(REMOTE_FUZZ)
  # Everything is instrumented for coverage; only the fuzz drivers link libFuzzer's main.
  target_compile_options(remote_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(remote_options INTERFACE -fsanitize=address,undefined)
endif()

# remote_add_test(NAME name SOURCES ... LIBS ... [DISPLAY] [OWN_NETWORK] [LABELS ...]
#                 [CASES ...])
# A QtTest executable registered with CTest. DISPLAY marks tests that start
# their own private Xvfb server (see tests/common/XvfbServer.h). OWN_NETWORK marks
# tests that start the built server, which listens on fixed ports: each runs in a
# network namespace of its own where this machine allows one (REMOTE_OWN_NETWORK,
# tests/CMakeLists.txt), and otherwise one such test at a time. CASES splits the executable
# into one CTest test per QtTest selection ("function", "function:tag"), so that cases that
# mostly wait run side by side; together they must select every function.
function(remote_add_test)
  cmake_parse_arguments(T "DISPLAY;OWN_NETWORK" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;CASES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE remote_options remote_testsupport Qt6::Test ${T_LIBS})
  set(tests "")
  if(NOT T_CASES)
    set(T_CASES "")
    set(whole TRUE)
  endif()
  foreach(selection IN LISTS T_CASES ITEMS "")
    if(selection STREQUAL "" AND NOT whole)
      continue()
    endif()
    set(test ${T_NAME})
    if(NOT selection STREQUAL "")
      string(MAKE_C_IDENTIFIER "${selection}" suffix)
      set(test ${T_NAME}.${suffix})
    endif()
    list(APPEND tests ${test})
    if(T_OWN_NETWORK AND REMOTE_OWN_NETWORK)
      add_test(NAME ${test} COMMAND remote-own-network $<TARGET_FILE:${T_NAME}> ${selection})
    else()
      add_test(NAME ${test} COMMAND ${T_NAME} ${selection})
      if(T_OWN_NETWORK)
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK server_binary)
      endif()
    endif()
  endforeach()
  if(T_OWN_NETWORK AND REMOTE_OWN_NETWORK)
    add_dependencies(${T_NAME} remote-own-network)
  endif()
  set(labels ${T_LABELS})
  if(T_DISPLAY)
    list(APPEND labels display)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}")
  if(NOT T_DISPLAY)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# remote_add_fuzzer(NAME name SOURCE file LIBS ... CORPUS dir)
# With REMOTE_FUZZ: a libFuzzer binary. Without: the same entry point driven by
# a small main that replays the seed corpus, registered as a regression test.
function(remote_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SOURCE;CORPUS" "LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCE})
  target_link_libraries(${F_NAME} PRIVATE remote_options ${F_LIBS})
  if(REMOTE_FUZZ)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY REMOTE_FUZZERS "${F_NAME}|${F_CORPUS}")
  else()
    target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/FuzzReplayMain.cpp)
    add_test(NAME ${F_NAME}_corpus COMMAND ${F_NAME} ${F_CORPUS})
    set_tests_properties(${F_NAME}_corpus PROPERTIES LABELS fuzz-corpus
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# remote_add_benchmark(NAME name SOURCES ... LIBS ...)
function(remote_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE remote_options ${B_LIBS})
endfunction()
