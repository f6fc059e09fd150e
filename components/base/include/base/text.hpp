// Message building without <format> (not in this toolchain's library): `cat` appends each
// argument's plain text form: strings as they are, integers in decimal, chars as themselves.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace base {

namespace detail {
inline void append(std::string& out, std::string_view text) { out += text; }
inline void append(std::string& out, char c) { out += c; }
template <std::integral I>
    requires(!std::same_as<I, char> && !std::same_as<I, bool>)
void append(std::string& out, I value) {
    out += std::to_string(value);
}
}  // namespace detail

template <class... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (detail::append(out, parts), ...);
    return out;
}

}  // namespace base
