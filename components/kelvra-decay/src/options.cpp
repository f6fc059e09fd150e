/*
 * Turns environment variables into stored settings and switches on the features they ask for.
 * usable_value copies and trims the text, the two parse functions give it a type, and
 * init_options_from_env runs them once and stores the results. Anything unusable becomes an empty
 * optional, which leaves the setting as it was.
 */
#include "kelvra_decay/options.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dorvan/text.hpp"
#include "kelvra_core/options.hpp"
#include "kelvra_decay/decay.hpp"
#include "kelvra_prof/profiler.hpp"

namespace kelvra_decay {

namespace {

constexpr std::size_t value_buffer_size = 32;

// The variable's trimmed text, or nothing when it is unset, too long or not UTF-8.
std::optional<std::string_view> usable_value(const char* name, char (&buffer)[value_buffer_size]) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    const std::size_t length = std::strlen(value);
    // The length is checked before trimming, so surrounding white space counts towards the 31
    // bytes allowed.
    if (length >= value_buffer_size) return std::nullopt;
    std::memcpy(buffer, value, length);
    const std::string_view text(buffer, length);
    if (!dorvan::is_valid_utf8(text)) return std::nullopt;
    // The view points into the caller's buffer, so it must not outlive that array.
    return dorvan::trim_unicode_whitespace(text);
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view word) {
    return std::ranges::equal(text, word, [](char a, char b) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return lower(a) == lower(b);
    });
}

}  // namespace

std::optional<bool> parse_env_bool(const char* name) {
    char buffer[value_buffer_size];
    const auto text = usable_value(name, buffer);
    if (!text) return std::nullopt;
    if (*text == "1" || equals_ignoring_ascii_case(*text, "true")) return true;
    if (*text == "0" || equals_ignoring_ascii_case(*text, "false")) return false;
    return std::nullopt;
}

std::optional<std::uint64_t> parse_env_usize(const char* name) {
    char buffer[value_buffer_size];
    return usable_value(name, buffer).and_then(dorvan::parse_decimal<std::uint64_t>);
}

void init_options_from_env() {
    // Only the caller that finds 0 goes on; others return at once, even while the first is still
    // reading.
    if (OPTIONS_INIT.exchange(1, std::memory_order_acq_rel) != 0) return;

    if (const auto retained = parse_env_usize("KELVRA_MAX_RETAINED_SEGMENTS")) {
        kelvra_core::MAX_RETAINED_SEGMENTS.store(
            std::min(*retained, kelvra_core::retained_segments_limit), std::memory_order_relaxed);
    }
    if (const auto hint = parse_env_bool("KELVRA_ENABLE_HUGEPAGE_HINT")) {
        kelvra_core::ENABLE_HUGEPAGE_HINT.store(*hint, std::memory_order_relaxed);
    }
    if (const auto cadence = parse_env_usize("KELVRA_PURGE_CADENCE_MS")) {
        // The cadence must be stored first, because init_decay_engine reads it from there and does
        // nothing on zero.
        kelvra_core::PURGE_CADENCE_MS.store(*cadence, std::memory_order_relaxed);
        if (*cadence != 0) init_decay_engine();
    }
    // Comparing with true treats an unset or unusable variable like false.
    if (parse_env_bool("KELVRA_PROF") == true) {
        kelvra_prof::enable_profiling(parse_env_usize("KELVRA_PROF_SAMPLE_INTERVAL")
                                          .value_or(kelvra_prof::default_sample_interval));
    }
    if (parse_env_bool("KELVRA_LEAK_DETECTOR") == true) kelvra_prof::enable_leak_detector();
}

}  // namespace kelvra_decay
