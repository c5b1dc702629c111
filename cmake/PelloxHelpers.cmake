# Shared compile options and the two helpers every folder uses.

add_library(pellox_build_options INTERFACE)
target_include_directories(pellox_build_options INTERFACE
  ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
# Asio decides whether to use aligned_alloc from macros that the standard
# headers define; a file that includes <asio.hpp> first would decide otherwise
# and pair its coroutine frames' allocations with the wrong deallocation.
target_compile_definitions(pellox_build_options INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_HAS_STD_ALIGNED_ALLOC=1)
target_compile_options(pellox_build_options INTERFACE -Wall -Wextra -Wpedantic)
# At -O2 GCC 12 reports std::optional members moved through Asio handlers as
# "maybe uninitialized", and Asio's coroutine frames (class-specific operator
# new/delete) as mismatched allocations; both are false alarms there.
target_compile_options(pellox_build_options INTERFACE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized -Wno-mismatched-new-delete>)
if(PELLOX_WERROR)
  target_compile_options(pellox_build_options INTERFACE -Werror)
endif()
if(PELLOX_SANITIZE)
  target_compile_options(pellox_build_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(pellox_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(PELLOX_TSAN)
  # Asio puts a fence after each completed operation; TSan does not model
  # fences (GCC says so with -Wtsan), but the handoff it guards is also done
  # under the scheduler's mutex, which TSan sees.
  target_compile_options(pellox_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer
    -Wno-tsan)
  target_link_options(pellox_build_options INTERFACE -fsanitize=thread)
endif()
if(PELLOX_SANITIZE OR PELLOX_TSAN)
  # Sanitizer reports need file and line only; full debug info would double
  # the size of every object and the time spent linking them.
  target_compile_options(pellox_build_options INTERFACE -g1)
endif()
if(PELLOX_FUZZ)
  # libstdc++ 12 hides std::expected from clang 16, which under-reports its
  # (complete enough) concepts support; Asio needs to be told about coroutines.
  target_compile_options(pellox_build_options INTERFACE
    -Wno-macro-redefined -D__cpp_concepts=202002L -fsanitize=fuzzer-no-link,address,undefined)
  target_compile_definitions(pellox_build_options INTERFACE ASIO_HAS_CO_AWAIT ASIO_HAS_STD_COROUTINE)
  target_link_options(pellox_build_options INTERFACE -fsanitize=address,undefined)
endif()

configure_file(${PROJECT_SOURCE_DIR}/config/build_config.h.in
  ${PROJECT_BINARY_DIR}/generated/build_config.h @ONLY)

# pellox_library(NAME DEPS ...): one static library from the *.cpp files of the
# current folder (an interface library while the folder has headers only).
function(pellox_library name)
  cmake_parse_arguments(A "" "" "DEPS;INCLUDES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC pellox_build_options ${A_DEPS})
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE pellox_build_options ${A_DEPS})
    target_include_directories(${name} INTERFACE ${A_INCLUDES})
  endif()
endfunction()

# pellox_test(NAME SOURCES ... DEPS ... LABELS ... [WHOLE]): a GoogleTest
# binary. Its cases are registered one by one, or as one test with WHOLE (for
# binaries that share an expensive fixture such as an X server).
function(pellox_test name)
  cmake_parse_arguments(A "WHOLE" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE pellox_build_options ${A_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    PELLOX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  if(A_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
  endif()
endfunction()

# pellox_test_folder(DEPS ... LABELS ... [WHOLE]): one test binary per
# *_test.cpp of the current folder, named <folder>_<file>, so each can be
# built and run on its own.
function(pellox_test_folder)
  cmake_parse_arguments(A "WHOLE" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  set(whole "")
  if(A_WHOLE)
    set(whole WHOLE)
  endif()
  set(timeout "")
  if(A_TIMEOUT)
    set(timeout TIMEOUT ${A_TIMEOUT})
  endif()
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    pellox_test(${folder}_${name} SOURCES ${src} DEPS ${A_DEPS} LABELS ${A_LABELS} ${whole} ${timeout})
  endforeach()
endfunction()
