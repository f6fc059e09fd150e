# tarvex_register_tests(<name> [INSTANCES]): registers the GoogleTest executable <name>-tests with
# CTest.
#
#   <name>            every case but the replays (label `suite`)
#   <name>-replays    the replays alone (label `replay`), when the sources have any: tests that
#                     run a kernel or routine as it was before a rewrite beside its successor and
#                     compare bits. They are long and single-threaded, so CI runs them once, in
#                     the release stage, and the sanitizer stages leave them out (-LE replay).
#   <name>@avx2, <name>@portable
#                     with INSTANCES, the cases of <name> again under those SIMD instances (label
#                     `instance`; the executable links the hook that reads
#                     TARVEX_TEST_SIMD_INSTANCE). An entry whose instance the processor lacks, or
#                     would pick anyway, reports itself skipped: on an AVX-512 processor all three
#                     instances run, on an AVX2 one two.
#   <name>.<Suite>.<Case>
#                     one entry per test case, listed from the executable when CTest runs, only
#                     under `ctest -C case` (so a plain ctest run starts each executable once):
#                         ctest --test-dir build/release -C case -R '^omnar-ops\.Transpose\.'
set(TARVEX_REPLAY_FILTER "*AgainstPrevious*:*AgainstOriginal*:*SameBitsAsPrevious*")
set(TARVEX_REPLAY_REGEX "AgainstPrevious|AgainstOriginal|SameBitsAsPrevious")

function(tarvex_register_tests name)
    cmake_parse_arguments(ARG "INSTANCES" "" "" ${ARGN})
    set(executable ${name}-tests)
    get_target_property(sources ${executable} SOURCES)
    set(has_replays FALSE)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.cpp$")
            # Read again when the file changes, so a new replay moves to its entry at once.
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
            file(STRINGS ${source} replay_lines REGEX "${TARVEX_REPLAY_REGEX}" LIMIT_COUNT 1)
            if(replay_lines)
                set(has_replays TRUE)
            endif()
        endif()
    endforeach()

    if(has_replays)
        add_test(NAME ${name} COMMAND ${executable} --gtest_filter=-${TARVEX_REPLAY_FILTER})
        add_test(NAME ${name}-replays COMMAND ${executable} --gtest_filter=${TARVEX_REPLAY_FILTER})
        set_tests_properties(${name}-replays PROPERTIES LABELS replay)
    else()
        add_test(NAME ${name} COMMAND ${executable})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS suite)
    if(ARG_INSTANCES)
        foreach(instance avx2 portable)
            add_test(NAME ${name}@${instance}
                     COMMAND ${executable} --gtest_filter=-${TARVEX_REPLAY_FILTER})
            set_tests_properties(${name}@${instance} PROPERTIES LABELS instance
                                 ENVIRONMENT TARVEX_TEST_SIMD_INSTANCE=${instance}
                                 SKIP_RETURN_CODE 77)
        endforeach()
    endif()

    set(TARVEX_CASE_PREFIX ${name})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/TestCases.cmake.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}-cases.cmake.in @ONLY)
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}-cases.cmake
         INPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}-cases.cmake.in
         TARGET ${executable})
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
                 ${CMAKE_CURRENT_BINARY_DIR}/${name}-cases.cmake)
endfunction()
