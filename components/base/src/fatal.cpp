/*
 * Turns a message, optionally joined to a detail by a colon, into a thrown FatalAssertion.
 */
#include "base/fatal.hpp"

namespace base {

void fatal(std::string_view message) { throw FatalAssertion(std::string(message)); }

void fatal(std::string_view message, std::string_view detail) {
    std::string text(message);
    text += ": ";
    text += detail;
    throw FatalAssertion(text);
}

}  // namespace base
