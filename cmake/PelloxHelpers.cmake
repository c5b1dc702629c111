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
# GCC's warnings are the bar; clang (the AddressSanitizer and fuzz build) warns
# about other things and only reports them.
if(PELLOX_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(pellox_build_options INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 hides std::expected from clang 16, which under-reports its
  # (complete enough) concepts support; Asio needs to be told about coroutines.
  target_compile_options(pellox_build_options INTERFACE
    -Wno-macro-redefined -D__cpp_concepts=202002L)
  target_compile_definitions(pellox_build_options INTERFACE ASIO_HAS_CO_AWAIT ASIO_HAS_STD_COROUTINE)
  # clang 16 keeps a thread-local's address across a coroutine's suspension,
  # so a task resumed on another runtime thread went on reading the thread
  # state Asio keeps in thread-locals (which strand it runs in, its
  # handler-memory caches) of the thread it left: two threads then ran one
  # strand's tasks and handed out the same coroutine frame. Through
  # pthread_getspecific, a call the compiler must repeat, every read is the
  # current thread's. GCC lowers coroutines before it optimises, so it cannot.
  target_compile_definitions(pellox_build_options INTERFACE ASIO_DISABLE_THREAD_KEYWORD_EXTENSION)
endif()
if(PELLOX_SANITIZE)
  target_compile_options(pellox_build_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(pellox_build_options INTERFACE -fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang's vptr check reads the dynamic type of libstdc++'s objects through
    # /proc, so it fails (and takes the runtime with it) in a process that is
    # out of file descriptors, which one listener test brings about on purpose.
    target_compile_options(pellox_build_options INTERFACE -fno-sanitize=vptr)
  endif()
endif()
if(PELLOX_TSAN)
  # Asio puts a fence after each completed operation; TSan does not model
  # fences (GCC says so with -Wtsan), but the handoff it guards is also done
  # under the scheduler's mutex, which TSan sees.
  target_compile_options(pellox_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer
    $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(pellox_build_options INTERFACE -fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang links its runtime statically by default, and that copy's operator new clashes with
    # the tests that count allocations by replacing it; with the shared runtime (what GCC
    # always uses) the program's own replacement wins.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_link_options(pellox_build_options INTERFACE -shared-libsan "LINKER:-rpath,${runtime_dir}")
  endif()
endif()
if(PELLOX_SANITIZE OR PELLOX_TSAN)
  # Sanitizer reports need file and line only; full debug info would double
  # the size of every object and the time spent linking them.
  target_compile_options(pellox_build_options INTERFACE -g1)
endif()
if(PELLOX_FUZZ)
  # Coverage for the fuzz targets; the tests of the same build link it too, with
  # the sanitizer runtime's own hooks.
  target_compile_options(pellox_build_options INTERFACE -fsanitize=fuzzer-no-link)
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
  pellox_precompile(${name})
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

# Precompiled headers for the outside headers that cost most to parse: Asio
# with nlohmann-json, and GoogleTest. GCC instantiates what a compiled header
# holds in every file that loads it, so a file that does not include Asio is
# slower with it: each file gets the compiled header of what it includes
# (followed through this project's own headers), or none. Each kind is
# compiled once per build in a holder target and reused by every target; all
# targets of one build share their compile flags.
set(PELLOX_PCH_ASIO <asio.hpp> <nlohmann/json.hpp>)
set(PELLOX_PCH_GTEST <gtest/gtest.h>)
set(PELLOX_PCH_ASIO_GTEST ${PELLOX_PCH_GTEST} ${PELLOX_PCH_ASIO})

# pellox_heavy_includes(FILE OUT): the kinds above that FILE includes, directly
# or through headers of src/ and tests/ ("ASIO", "GTEST", both or none).
# nlohmann-json alone is cheap enough to parse; it rides along with Asio.
function(pellox_heavy_includes file out)
  get_property(known GLOBAL PROPERTY pellox_heavy_${file} SET)
  if(known)
    get_property(found GLOBAL PROPERTY pellox_heavy_${file})
    set(${out} ${found} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY pellox_heavy_${file} "")  # ends include cycles
  set(found "")
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  get_filename_component(here ${file} DIRECTORY)
  foreach(line ${lines})
    if(line MATCHES "<asio[.]hpp>")
      list(APPEND found ASIO)
    elseif(line MATCHES "<(gtest/gtest|gmock/gmock)[.]h>")
      list(APPEND found GTEST)
    elseif(line MATCHES "\"([^\"]+)\"")
      foreach(dir ${here} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
        if(EXISTS ${dir}/${CMAKE_MATCH_1})
          pellox_heavy_includes(${dir}/${CMAKE_MATCH_1} sub)
          list(APPEND found ${sub})
          break()
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set_property(GLOBAL PROPERTY pellox_heavy_${file} "${found}")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# pellox_pch_holder(KIND OUT): the target that compiles the headers of KIND.
# Folders whose compile flags differ from the build's (the tests) set
# PELLOX_PCH_SCOPE and get holders of their own.
function(pellox_pch_holder kind out)
  string(TOLOWER "${PELLOX_PCH_SCOPE}${kind}" lower)
  set(holder pellox_pch_${lower})
  if(NOT TARGET ${holder})
    set(src ${PROJECT_BINARY_DIR}/pch/${lower}.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "// Compiles the ${kind} precompiled headers.\n")
    add_library(${holder} OBJECT ${src})
    target_link_libraries(${holder} PRIVATE pellox_build_options)
    if(kind MATCHES "ASIO")
      target_link_libraries(${holder} PRIVATE pellox_asio nlohmann_json::nlohmann_json)
    endif()
    if(kind MATCHES "GTEST")
      target_link_libraries(${holder} PRIVATE GTest::gtest)
    endif()
    target_precompile_headers(${holder} PRIVATE ${PELLOX_PCH_${kind}})
  endif()
  set(${out} ${holder} PARENT_SCOPE)
endfunction()

# pellox_precompile(TARGET): precompiled headers for TARGET's sources. A target
# takes one compiled header: that of the kind most of its files include; files
# that include less go without.
function(pellox_precompile target)
  get_target_property(type ${target} TYPE)
  if(NOT PELLOX_PCH OR type STREQUAL "INTERFACE_LIBRARY")
    return()  # a folder of headers only compiles nothing
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(kinds "")
  foreach(src ${srcs})
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${dir})
    pellox_heavy_includes(${path} found)
    string(REPLACE ";" "_" kind "${found}")
    list(APPEND kinds "${kind}")
    set(kind_of_${src} "${kind}")
  endforeach()
  # The most common kind among the files. GoogleTest alone was measured to
  # load slower than it parses.
  set(best "")
  set(best_count 0)
  foreach(kind ASIO_GTEST ASIO)
    set(count 0)
    foreach(k ${kinds})
      if(k STREQUAL kind)
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
    if(count GREATER best_count)
      set(best ${kind})
      set(best_count ${count})
    endif()
  endforeach()
  if(NOT best)
    return()
  endif()
  pellox_pch_holder(${best} holder)
  target_precompile_headers(${target} REUSE_FROM ${holder})
  foreach(src ${srcs})
    if(NOT kind_of_${src} STREQUAL best)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
