// Fatal assertions: the one way an operation stops on a broken internal invariant.
//
// `fatal` throws `FatalAssertion` carrying a fixed message; the Python layer turns it into
// its FatalAssertion exception, so a stopped operation never takes the interpreter down.
// Nothing else in the tree throws across a component boundary: expected failures travel as
// std::expected values. (The allocator is the one exception to the rule: corrupted allocator
// metadata aborts the process at once, without unwinding.)
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace base {

class FatalAssertion : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void fatal(std::string_view message);

// Stops with "<message>: <detail>", the form used when an unexpected error value is the cause.
[[noreturn]] void fatal(std::string_view message, std::string_view detail);

inline void fatal_unless(bool condition, std::string_view message) {
    if (!condition) [[unlikely]]
        fatal(message);
}

}  // namespace base
