// Reading sysfs without exceptions: a directory's entry names and a whole file as UTF-8 text.
// Anything that cannot be read, or is not UTF-8, is simply absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan::sysfs {

// Entry names of a directory (without "." and ".."); absent when it cannot be opened.
std::optional<std::vector<std::string>> list_directory(const std::string& path);

// The whole file, when it can be read and is valid UTF-8.
std::optional<std::string> read_text(const std::string& path);

// Number that follows `prefix` in an entry name, under the decimal grammar of text.hpp.
template <typename T>
std::optional<T> numbered_entry(std::string_view name, std::string_view prefix);

}  // namespace dorvan::sysfs
