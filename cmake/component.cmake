# One library per component. Sources are the .cpp files under the component's folder
# (tests/ and bench/ excepted); tests are the .cpp files under its tests/ folder, built
# into one GoogleTest binary registered with CTest.
# -Wshadow=local is g++'s; clang has no such level and its plain -Wshadow flags far more.
# Under clang, libstdc++ 12's std::stable_sort trips a deprecation of its own internals
# (get_temporary_buffer) that g++ silences inside the system header and clang does not.
set(QN_WARNINGS -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wno-missing-field-initializers
    $<$<CXX_COMPILER_ID:Clang>:-Wno-deprecated-declarations>)
if(QN_WERROR)
  list(APPEND QN_WARNINGS -Werror)
endif()

function(qn_component target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QN_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(QN_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    target_compile_options(${target}_tests PRIVATE ${QN_WARNINGS})
    target_compile_definitions(${target}_tests PRIVATE
      QN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QN_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata")
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
