include(GoogleTest)

# Shared objects link with --no-undefined, so that a missing symbol shows at
# build time. Clang keeps the sanitizer runtime in the program and never in a
# shared object, so under clang with sanitizers (the fuzz preset) a module's
# references to that runtime stay open until the program loads it.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(HDTK_NO_UNDEFINED "")
else()
  set(HDTK_NO_UNDEFINED -Wl,--no-undefined)
endif()

# hdtk_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program, its tests registered with CTest under the labels
# (default: unit). Tests run with the build's bin folder as working folder.
function(hdtk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    HDTK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# hdtk_add_fuzz_target(<name> SOURCES ... [LIBS ...] CORPUS <dir> [QUICK_WAITS])
# With HDTK_FUZZ: a libFuzzer program, listed with its corpus in the build's
# fuzz_targets.txt (for scripts/fuzz) and built by the fuzz_targets target.
# Otherwise: a replay program that runs every file of the seed corpus
# through the target once, registered as a unit test (so the asan preset
# replays the seeds under the sanitizers). QUICK_WAITS: for targets that run
# the job's threads, the platform's sleeps become a thousandth as long
# (fuzz/quick_waits.cpp).
if(HDTK_FUZZ)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "")
  add_custom_target(fuzz_targets)
endif()
function(hdtk_add_fuzz_target name)
  cmake_parse_arguments(ARG "QUICK_WAITS" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(HDTK_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${name} ${ARG_CORPUS}\n")
    add_dependencies(fuzz_targets ${name})
  else()
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${name}.replay COMMAND ${name} ${ARG_CORPUS})
    set_tests_properties(${name}.replay PROPERTIES LABELS unit)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_QUICK_WAITS)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/quick_waits.cpp)
    target_link_options(${name} PRIVATE -Wl,--wrap=_ZN4plat7sleepMsEj)
  endif()
endfunction()

# hdtk_add_module(<name> SOURCES ... [LIBS ...])
# A deliverable shared library named <name>.so without the lib prefix.
function(hdtk_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE ${HDTK_NO_UNDEFINED})
endfunction()
