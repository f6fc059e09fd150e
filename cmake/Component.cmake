# tarvex_component(<name> [INSTANCE_TESTS] [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#                  [TEST_DEPS <targets>...])
#
# Declares one component of the tree from the conventional layout of its directory:
#   include/<name>/...   public headers (the only thing other components may include)
#   src/*.cpp            the static library (an INTERFACE library when there are no sources)
#   tests/*.cpp          one GoogleTest executable, registered with CTest (TestRegistration.cmake),
#                        when TARVEX_TESTS is on; INSTANCE_TESTS marks a suite whose results
#                        depend on the SIMD instance, which then also runs under each other
#                        instance the processor has
include(${CMAKE_CURRENT_LIST_DIR}/TestRegistration.cmake)

# TARVEX_COVERAGE: the components whose libraries are built for a coverage run
# (scripts/coverage.sh), unoptimised so that each line and branch counts as written, with counters
# that the library's worker threads update atomically (racing updates leave counts gcov cannot
# reconcile); everything else keeps the build type's level.
set(TARVEX_COVERAGE "" CACHE STRING "Components whose libraries record line and branch coverage")
set(tarvex_coverage_flags --coverage -fprofile-update=atomic)

function(tarvex_component name)
    cmake_parse_arguments(ARG "INSTANCE_TESTS" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                           PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
        if(name IN_LIST TARVEX_COVERAGE)
            target_compile_options(${name} PRIVATE ${tarvex_coverage_flags} -O0)
            target_link_options(${name} INTERFACE --coverage)
        endif()
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()

    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(TARVEX_TESTS AND test_sources)
        add_executable(${name}-tests ${test_sources})
        target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
                              GTest::gtest GTest::gtest_main)
        # Test files are many and their bodies large, so the test code is optimised lightly, and
        # not at all in the AddressSanitizer tree, where instrumenting optimised test bodies costs
        # most of the build (the libraries under test keep their level; under ThreadSanitizer
        # unoptimised tests run twice as long, which costs more than it saves).
        if(TARVEX_SANITIZE STREQUAL "address")
            target_compile_options(${name}-tests PRIVATE -O0)
        else()
            target_compile_options(${name}-tests PRIVATE -O1)
        endif()
        if(name IN_LIST TARVEX_COVERAGE)
            # The tests' copies of the library's inline functions count too: the linker keeps one
            # copy of each, often the test's.
            target_compile_options(${name}-tests PRIVATE ${tarvex_coverage_flags})
        endif()
        if(ARG_INSTANCE_TESTS)
            target_link_libraries(${name}-tests PRIVATE simd-instance-from-environment)
            tarvex_register_tests(${name} INSTANCES)
        else()
            tarvex_register_tests(${name})
        endif()
    endif()
endfunction()
