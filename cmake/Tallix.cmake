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

# tallix_test_dir(<dir> LIBS ...): one GoogleTest executable test_<dir>
# from tests/<dir>/*.cpp, its cases registered with CTest.
function(tallix_test_dir dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" tname "test_${dir}")
  add_executable(${tname} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/WorkDir.cpp)
  target_link_libraries(${tname} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${tname} PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${tname} PRIVATE
    TALLIX_TESTDATA="${PROJECT_SOURCE_DIR}/testdata")
  tallix_target_defaults(${tname})
  gtest_discover_tests(${tname} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
