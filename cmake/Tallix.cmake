# Build settings shared by every target of the project.

set(TALLIX_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports impossible overlaps inside std::string's own inlined
  # copies at -O2 (a false positive of its -Wrestrict analysis).
  list(APPEND TALLIX_WARNINGS -Wno-restrict)
endif()
if(TALLIX_WERROR)
  list(APPEND TALLIX_WARNINGS -Werror)
endif()

if(TALLIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The softphone and the benchmarks that measure it allocate through jemalloc
# where it is installed: its per-thread caches take the blocks one stack
# thread frees for another without a lock. A sanitizer brings an allocator
# of its own, so sanitizer builds keep the C library's.
set(TALLIX_JEMALLOC_LINK "")
if(TALLIX_JEMALLOC)
  if(TALLIX_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR CMAKE_EXE_LINKER_FLAGS MATCHES "-fsanitize")
    message(STATUS "jemalloc: not with a sanitizer; the programs use the C library's malloc")
  else()
    find_library(TALLIX_JEMALLOC_LIBRARY NAMES jemalloc)
    if(TALLIX_JEMALLOC_LIBRARY)
      # Linked even though no code names it: it replaces malloc.
      set(TALLIX_JEMALLOC_LINK -Wl,--push-state,--no-as-needed ${TALLIX_JEMALLOC_LIBRARY} -Wl,--pop-state)
    else()
      message(STATUS "jemalloc not found (Debian: libjemalloc-dev): the programs use the C library's malloc")
    endif()
  endif()
endif()

# tallix_allocator(<target>): links a program with jemalloc where the build
# allows it.
function(tallix_allocator target)
  if(TALLIX_JEMALLOC_LINK)
    target_link_libraries(${target} PRIVATE ${TALLIX_JEMALLOC_LINK})
  endif()
endfunction()

if(TALLIX_LINE_TABLES_ONLY)
  # Full debug info (types, variables) costs up to a fifth of the compile time of a
  # test source; a sanitizer's stack trace needs only files, lines and
  # inlined frames. Given after the build type's -g, this one holds.
  add_compile_options(-gline-tables-only)
endif()

# The headers the test programs share: GoogleTest and the standard and
# system headers most of them include. Qt's headers for the window's tests.
set(TALLIX_PCH_TEST
    <gtest/gtest.h>
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <set> <sstream>
    <string> <thread> <vector>
    <arpa/inet.h> <fcntl.h> <netinet/in.h> <sys/socket.h> <sys/types.h> <sys/wait.h> <unistd.h>)
set(TALLIX_PCH_TEST_QT ${TALLIX_PCH_TEST}
    <QApplication> <QCoreApplication> <QDir> <QTemporaryDir> <QTest> <QTimer> <QWidget>)
set(TALLIX_PCH_BENCH
    <benchmark/benchmark.h>
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <filesystem>
    <memory> <mutex> <string> <thread> <vector>)

# tallix_harness(<target> [<headers>]): settings of a test or benchmark
# program's own sources. With TALLIX_PCH the header set TALLIX_PCH_<headers>
# is precompiled once, by the first program that names it, and reused by the
# others: all of them are compiled with the same flags (a Qt program is
# position-independent, not PIE, hence a set of its own). The libraries
# under test keep the build type's optimisation and every sanitizer.
function(tallix_harness target)
  set(headers ${ARGN})
  if(TALLIX_HARNESS_OPTIMIZE)
    target_compile_options(${target} PRIVATE ${TALLIX_HARNESS_OPTIMIZE})
  endif()
  if(NOT TALLIX_PCH OR NOT headers)
    return()
  endif()
  get_property(host GLOBAL PROPERTY TALLIX_PCH_HOST_${headers})
  if(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
  else()
    target_precompile_headers(${target} PRIVATE ${TALLIX_PCH_${headers}})
    set_property(GLOBAL PROPERTY TALLIX_PCH_HOST_${headers} ${target})
  endif()
endfunction()

# tallix_target_defaults(<target>): warnings and include roots.
function(tallix_target_defaults target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${TALLIX_WARNINGS})
endfunction()

# tallix_layer(<name> [DIRS d...] DEPS ...): the library kvx_<name> built
# from src/<d>/*.cpp (by default src/<name>/) with headers in include/<d>/.
function(tallix_layer name)
  cmake_parse_arguments(L "" "" "DIRS;DEPS" ${ARGN})
  if(NOT L_DIRS)
    set(L_DIRS ${name})
  endif()
  set(srcs)
  foreach(d ${L_DIRS})
    file(GLOB_RECURSE more CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${d}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  if(srcs)
    add_library(kvx_${name} STATIC ${srcs})
    target_include_directories(kvx_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include
                               PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kvx_${name} PUBLIC ${L_DEPS})
    tallix_target_defaults(kvx_${name})
  else()
    add_library(kvx_${name} INTERFACE)
    target_include_directories(kvx_${name} INTERFACE ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(kvx_${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# tallix_test_dir(<dir> [PCH <headers>] LIBS ...): one GoogleTest executable
# test_<dir> from tests/<dir>/*.cpp, its cases registered with CTest.
# <headers> names the precompiled header set (TEST by default).
function(tallix_test_dir dir)
  cmake_parse_arguments(T "" "PCH" "LIBS" ${ARGN})
  if(NOT T_PCH)
    set(T_PCH TEST)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" tname "test_${dir}")
  add_executable(${tname} ${srcs})
  target_link_libraries(${tname} PRIVATE ${T_LIBS} tallix_test_workdir GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${tname} PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${tname} PRIVATE
    TALLIX_TESTDATA="${PROJECT_SOURCE_DIR}/testdata")
  tallix_target_defaults(${tname})
  tallix_harness(${tname} ${T_PCH})
  gtest_discover_tests(${tname} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
