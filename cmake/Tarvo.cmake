# Helpers shared by every folder's CMakeLists.txt.
include(GoogleTest)

option(TARVO_BATCH_LIBRARIES "Compile each library's files in batches of eight" ON)

# _tarvo_batches(OUT NAME SOURCES ALONE): SOURCES as the files to compile, members of batches of
# eight (files that share most of their headers read them once a batch: a half to two thirds of the
# compile time) but for those named in ALONE, whose helpers in an unnamed namespace share a name
# with another file's. The batch files include their members by paths relative to the checkout, so
# that a build of the same sources in another folder finds them in the compiler cache.
function(_tarvo_batches out name sources alone)
  set(_sources "")
  set(_batched "")
  foreach(source IN LISTS sources)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(file ${source} NAME)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    if(file IN_LIST alone OR relative IN_LIST alone OR relative MATCHES "^\\.\\.")
      list(APPEND _sources ${source})
    else()
      list(APPEND _batched ${relative})
    endif()
  endforeach()
  list(LENGTH _batched _count)
  set(_index 0)
  foreach(_first RANGE 0 ${_count} 8)
    if(_first EQUAL _count)
      break()
    endif()
    list(SUBLIST _batched ${_first} 8 _members)
    list(TRANSFORM _members REPLACE "(.+)" "#include \"\\1\"\n")
    list(JOIN _members "" _content)
    set(_file ${CMAKE_CURRENT_BINARY_DIR}/${name}-batch${_index}.cpp)
    file(CONFIGURE OUTPUT ${_file} CONTENT "${_content}")
    list(APPEND _sources ${_file})
    math(EXPR _index "${_index} + 1")
  endforeach()
  set(${out} ${_sources} PARENT_SCOPE)
endfunction()

# tarvo_library(NAME SOURCES... [DEPS targets...] [ALONE files...] [UNBATCHED]): one static library
# per folder, its files compiled in batches (TARVO_BATCH_LIBRARIES) but for those named in ALONE, or
# all of them with UNBATCHED (files that repeat each other's helpers throughout).
function(tarvo_library name)
  cmake_parse_arguments(ARG "UNBATCHED" "" "SOURCES;DEPS;ALONE" ${ARGN})
  set(_sources ${ARG_SOURCES})
  if(TARVO_BATCH_LIBRARIES AND NOT ARG_UNBATCHED)
    _tarvo_batches(_sources ${name} "${ARG_SOURCES}" "${ARG_ALONE}")
  endif()
  add_library(${name} STATIC ${_sources})
  if(TARVO_BATCH_LIBRARIES AND NOT ARG_UNBATCHED AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A class in a file's unnamed namespace is no fault once the file is part of a batch.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tarvo_test(NAME SOURCES... [DEPS targets...] [LABELS labels...] [ALONE files...]): one GoogleTest
# executable per source folder, its files compiled in batches. LABELS tsan puts its tests in the
# ThreadSanitizer run (`make tsan`). ALONE names files compiled on their own, whose helpers in an
# unnamed namespace share a name with another file's. TIMEOUT gives its tests more seconds than the
# run's default hang guard.
function(tarvo_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;ALONE" ${ARGN})
  if(TARVO_FUZZ)
    return()
  endif()
  if(NOT TARGET TarvoTestMain)
    add_library(TarvoTestMain STATIC ${CMAKE_SOURCE_DIR}/Tests/Support/TestMain.cpp)
    target_link_libraries(TarvoTestMain PRIVATE GTest::gtest)
  endif()
  # A test program's files share most of their headers (the test framework, the kit, the screens):
  # compiled in batches of eight, each header is read once a batch, a third of the compile time.
  _tarvo_batches(_sources ${name} "${ARG_SOURCES}" "${ARG_ALONE}")
  add_executable(${name} ${_sources})
  # A fixture in a file's unnamed namespace is no fault once the file is part of a batch.
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock TarvoTestMain)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  # One variable only: a list here would be split into separate properties.
  set(_properties ENVIRONMENT "TARVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(ARG_LABELS)
    list(APPEND _properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_TIMEOUT)
    list(APPEND _properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${_properties})
endfunction()

# tarvo_fuzzer(NAME SOURCE [DEPS targets...]): a libFuzzer target with TARVO_FUZZ. In the test
# builds the same target becomes NAMEReplay, run by the CTest test NAME.replay feeding it every file
# of Tests/Fuzz/corpus/NAME/ (its seeds, and regressions/ with every input that once failed). Either
# program is listed in the build's Tests/Fuzz/targets, which scripts/run-fuzz runs.
function(tarvo_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT TARVO_FUZZ)
    if(TARVO_TESTS)
      add_executable(${name}Replay ${source})
      target_link_libraries(${name}Replay PRIVATE ${ARG_DEPS} FuzzReplayDriver)
      target_include_directories(${name}Replay PRIVATE ${CMAKE_SOURCE_DIR})
      set(_corpus ${CMAKE_SOURCE_DIR}/Tests/Fuzz/corpus/${name})
      add_test(NAME ${name}.replay COMMAND ${name}Replay ${_corpus})
      set_tests_properties(${name}.replay PROPERTIES LABELS fuzz-replay)
      set_property(GLOBAL APPEND PROPERTY TARVO_FUZZERS ${name}Replay)
    endif()
    return()
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY TARVO_FUZZERS ${name})
endfunction()

# tarvo_use_process_allocator(TARGET): the program runs on mimalloc instead of the C library's
# allocator (Value trees make and free many small blocks, where the default one is several times
# slower), with the options cmake/ProcessAllocator.cpp sets. Sanitizer and fuzz builds keep the
# default allocator, which the sanitizers replace.
function(tarvo_use_process_allocator target)
  if(TARVO_SANITIZE OR TARVO_FUZZ)
    return()
  endif()
  find_package(mimalloc REQUIRED)
  # Linked for its malloc and free alone: keep it even though no symbol is named.
  target_link_libraries(${target} PRIVATE -Wl,--no-as-needed mimalloc -Wl,--as-needed)
  # Its options for these programs (freed memory kept a while for the next screen).
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/ProcessAllocator.cpp)
endfunction()

# tarvo_bench(NAME SOURCES... [DEPS targets...]): a Google Benchmark program under Bench/.
function(tarvo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  tarvo_use_process_allocator(${name})
endfunction()
