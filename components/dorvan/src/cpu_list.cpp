// The Linux CPU-list grammar ("0-3,8,10-11"), read leniently: a malformed item is skipped, a
// range that does not fit below 32768 is dropped whole, and the result is capped at 32768 values.
#include <algorithm>

#include "dorvan/text.hpp"
#include "dorvan/topology.hpp"

namespace dorvan {

std::vector<std::uint32_t> parse_cpu_list(std::string_view text) {
    std::vector<std::uint32_t> cpus;
    std::string_view rest = trim_unicode_whitespace(text);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (cpus.size() >= max_cpus) break;
        if (item.empty()) continue;

        const std::size_t dash = item.find('-');
        if (dash == std::string_view::npos) {
            const auto cpu = parse_decimal<std::uint32_t>(item);
            if (cpu && *cpu < max_cpus) cpus.push_back(*cpu);
            continue;
        }
        const auto first = parse_decimal<std::uint64_t>(item.substr(0, dash));
        const auto last = parse_decimal<std::uint64_t>(item.substr(dash + 1));
        if (!first || !last || *last < *first || *last >= max_cpus) continue;
        const std::uint64_t room = max_cpus - cpus.size();
        const std::uint64_t end = std::min(*last + 1, *first + room);
        for (std::uint64_t cpu = *first; cpu < end; ++cpu) {
            cpus.push_back(static_cast<std::uint32_t>(cpu));
        }
    }
    return cpus;
}

}  // namespace dorvan
