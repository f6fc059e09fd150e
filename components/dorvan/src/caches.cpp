// Cache detection from /sys/devices/system/cpu/cpuN/cache/indexM. The cache type is not read, so
// caches that agree in level, size, line size and sharing collapse into one entry.
#include <algorithm>
#include <string>

#include "dorvan/text.hpp"
#include "dorvan/topology.hpp"
#include "sysfs.hpp"

namespace dorvan {

namespace {

// This is the same top number that parse_cpu_list keeps (max_cpus - 1), so CPU directories and
// sharing lists cover one range.
constexpr std::uint64_t max_cpu_entry = 32767;
constexpr std::uint64_t max_index_entry = 63;

struct NumberedPath {
    std::uint64_t number;
    std::string path;
};

// Entries of `dir` named `prefix` + a number no greater than `limit`, ascending by number.
std::optional<std::vector<NumberedPath>> numbered_entries(const std::string& dir,
                                                          std::string_view prefix,
                                                          std::uint64_t limit) {
    const auto names = sysfs::list_directory(dir);
    if (!names) return std::nullopt;
    std::vector<NumberedPath> entries;
    for (const auto& name : *names) {
        // Names such as "cpufreq" also start with the prefix, but the rest is not a number, so
        // they drop out here.
        const auto number = sysfs::numbered_entry<std::uint64_t>(name, prefix);
        if (number && *number <= limit) entries.push_back({*number, dir + "/" + name});
    }
    // The directory order is unspecified, and by name index10 would come before index2. The
    // first-seen order of detect_caches rests on this sort.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.number < b.number; });
    return entries;
}

// The result is a view into the caller's string, so each caller keeps the text in a named local
// until the view has been parsed.
std::optional<std::string_view> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return trim_unicode_whitespace(*text);
}

}  // namespace

// "32K", "1m", "2G", "512": the unit letter is optional and either case.
std::optional<std::uint64_t> parse_cache_size(std::string_view text) {
    text = trim_unicode_whitespace(text);
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K':
            case 'k': unit = 1ull << 10; break;
            case 'M':
            case 'm': unit = 1ull << 20; break;
            case 'G':
            case 'g': unit = 1ull << 30; break;
            default: break;
        }
        // Blanks between number and unit are accepted: " 48 K\n" becomes "48 K", then "48", and
        // gives 49152. A lone "K" leaves empty text, which parse_decimal refuses.
        if (unit != 1) text = trim_unicode_whitespace(text.substr(0, text.size() - 1));
    }
    const auto count = parse_decimal<std::uint64_t>(text);
    // Dividing first tests for overflow without causing it: with "K" the largest count accepted is
    // 2^54 - 1.
    if (!count || *count == 0 || *count > std::numeric_limits<std::uint64_t>::max() / unit) {
        return std::nullopt;
    }
    return *count * unit;
}

namespace {

// Level, size and sharing list are required, and failing one of them discards the entry. The line
// size is optional and merely stays unset.
std::optional<CacheLevel> read_cache_index(const std::string& dir) {
    CacheLevel cache;
    const auto level_text = sysfs::read_text(dir + "/level");
    const auto level = trimmed(level_text).and_then(parse_decimal<std::uint32_t>);
    if (!level || *level < 1 || *level > 3) return std::nullopt;
    cache.level = *level;

    const auto size_text = sysfs::read_text(dir + "/size");
    const auto size = size_text ? parse_cache_size(*size_text) : std::nullopt;
    if (!size) return std::nullopt;
    cache.size_bytes = *size;

    const auto shared_text = sysfs::read_text(dir + "/shared_cpu_list");
    if (!shared_text) return std::nullopt;
    cache.shared_cpus = parse_cpu_list(*shared_text);
    if (cache.shared_cpus.empty()) return std::nullopt;

    const auto line_text = sysfs::read_text(dir + "/coherency_line_size");
    const auto line = trimmed(line_text).and_then(parse_decimal<std::uint64_t>);
    if (line && *line != 0) cache.line_size = *line;
    return cache;
}

}  // namespace

std::optional<std::vector<CacheLevel>> detect_caches(std::string_view cpu_dir) {
    const auto cpus = numbered_entries(std::string(cpu_dir), "cpu", max_cpu_entry);
    if (!cpus) return std::nullopt;
    std::vector<CacheLevel> caches;
    for (const auto& cpu : *cpus) {
        const auto indices = numbered_entries(cpu.path + "/cache", "index", max_index_entry);
        if (!indices) continue;
        for (const auto& index : *indices) {
            auto cache = read_cache_index(index.path);
            // Equality covers every field, including the order of shared_cpus. An L3 shared by
            // "0-1" is read under cpu0 and again under cpu1, but kept once.
            if (!cache || std::find(caches.begin(), caches.end(), *cache) != caches.end()) {
                continue;
            }
            caches.push_back(std::move(*cache));
            // The cap ends the whole scan, which also bounds the linear duplicate search above.
            if (caches.size() == max_cache_entries) return caches;
        }
    }
    if (caches.empty()) return std::nullopt;
    return caches;
}

}  // namespace dorvan
