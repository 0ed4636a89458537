# Compile options shared by every target: warnings as errors, optional sanitizers or fuzzing
# instrumentation, ccache.
option(TIDEWELL_WERROR "Treat compiler warnings as errors" ON)
option(TIDEWELL_BUILD_TESTS "Build the test suite" ON)
option(TIDEWELL_BUILD_BENCHMARKS "Build the benchmarks" ON)
set(TIDEWELL_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan+UBSan) or 'thread' (TSan)")
set_property(CACHE TIDEWELL_SANITIZE PROPERTY STRINGS "" address thread)
option(TIDEWELL_FUZZ "Build the libFuzzer targets in fuzz/ (clang; the whole build gets ASan, UBSan and fuzzing coverage)" OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# lld links the ninety test programs in well under half the time of the default linker.
find_program(TIDEWELL_LLD ld.lld)
if(TIDEWELL_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_library(tidewell_warnings INTERFACE)
target_compile_options(tidewell_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  $<$<BOOL:${TIDEWELL_WERROR}>:-Werror>)

if(TIDEWELL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TIDEWELL_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  if(TIDEWELL_SANITIZE STREQUAL "thread")
    message(FATAL_ERROR "TIDEWELL_FUZZ builds with ASan and UBSan; it cannot be combined with TIDEWELL_SANITIZE=thread")
  endif()
  # Every library is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TIDEWELL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TIDEWELL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TIDEWELL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TIDEWELL_SANITIZE must be empty, 'address' or 'thread'")
endif()

# tidewell_module(NAME SOURCES... [DEPS ...]) declares one library of the system with the shared
# warnings; every folder of the tree is one such target.
function(tidewell_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE tidewell_warnings ${ARG_PRIVATE_DEPS})
endfunction()
