/*
 * Wraps the POSIX directory and file calls so that a failure to open or read becomes an empty
 * optional, and takes numbers out of entry names.
 */
#include "sysfs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "dorvan/text.hpp"

namespace dorvan::sysfs {

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    closedir(dir);
    return names;
}

std::optional<std::string> read_text(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        // A directory can be opened read-only, but reading it fails, so a directory in place of a
        // file also ends up absent.
        if (n < 0) {
            // A signal can interrupt the read before any data arrives; the text gathered so far
            // stays valid, so the read is repeated.
            if (errno == EINTR) continue;
            close(fd);
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

template <typename T>
std::optional<T> numbered_entry(std::string_view name, std::string_view prefix) {
    if (!is_valid_utf8(name) || !name.starts_with(prefix)) return std::nullopt;
    return parse_decimal<T>(name.substr(prefix.size()));
}

// The template body is visible only in this source file, so another number type needs its own
// instantiation here to link.
template std::optional<std::uint32_t> numbered_entry<std::uint32_t>(std::string_view,
                                                                    std::string_view);
template std::optional<std::uint64_t> numbered_entry<std::uint64_t>(std::string_view,
                                                                    std::string_view);

}  // namespace dorvan::sysfs
