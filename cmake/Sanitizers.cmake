# TARVEX_SANITIZE: builds the whole tree instrumented for one sanitizer run (scripts/sanitize.sh).
#   address  AddressSanitizer with UndefinedBehaviorSanitizer; undefined behaviour ends the test
#            instead of printing and running on.
#   thread   ThreadSanitizer.
# Both are optimised lightly (-O1 overrides the build type's level; AddressSanitizer test code -O0;
# NDEBUG stays as the build type sets it, so the tests see the same code paths as a release build)
# and keep line tables and frame pointers, so that every report carries a readable stack.
set(TARVEX_SANITIZE "" CACHE STRING "Sanitizer to build with: empty, address or thread")
set_property(CACHE TARVEX_SANITIZE PROPERTY STRINGS "" address thread)

if(TARVEX_SANITIZE STREQUAL "address")
    set(tarvex_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(TARVEX_SANITIZE STREQUAL "thread")
    set(tarvex_sanitizer_flags -fsanitize=thread)
elseif(NOT TARVEX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TARVEX_SANITIZE must be empty, address or thread, not '${TARVEX_SANITIZE}'")
endif()

if(tarvex_sanitizer_flags)
    # The instrumentation hides initialisations from GCC's flow analysis, which then warns of
    # maybe-uninitialized members inside libstdc++ (std::function, std::optional, std::expected)
    # on paths a release build proves initialised; there the warning stays on, and is an error
    # under TARVEX_WERROR.
    add_compile_options(${tarvex_sanitizer_flags} -Wno-maybe-uninitialized
                        -O1 -g1 -fno-omit-frame-pointer)
    add_link_options(${tarvex_sanitizer_flags})
endif()
