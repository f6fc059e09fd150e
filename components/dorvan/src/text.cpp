/*
 * Decodes UTF-8 one character at a time and builds validation, trimming and token splitting on
 * that single decoder. A decoded length of 0 marks malformed bytes: validation then fails, while
 * trimming and splitting just stop there. Results are views into the caller's bytes, so nothing is
 * copied or allocated.
 */
#include "dorvan/text.hpp"

namespace dorvan {

namespace {

struct DecodedChar {
    char32_t code;
    std::size_t length;  // 0 when the bytes at the position are not a well-formed sequence
};

// `pos` must lie inside `text`, since the lead byte is read before any length check.
DecodedChar decode_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (pos + length > text.size()) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // `minimum` is the smallest code that needs this many bytes. C0 80 decodes to 0, below 0x80,
    // and is refused as overlong.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
    return {code, length};
}

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that ends at `end` (exclusive), found by skipping continuations.
std::size_t last_char_start(std::string_view text, std::size_t end) {
    // `end` must be at least 1, or the subtraction wraps.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = decode_at(text, pos);
        if (decoded.length == 0) return false;
        pos += decoded.length;
    }
    return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = decode_at(text, begin);
        if (decoded.length == 0 || !is_unicode_whitespace(decoded.code)) break;
        begin += decoded.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = last_char_start(text, end);
        const auto decoded = decode_at(text, start);
        // The character must reach exactly to `end`; otherwise stray bytes follow it and trimming
        // stops.
        if (decoded.length != end - start || !is_unicode_whitespace(decoded.code)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view next_token(std::string_view& rest) {
    rest = trim_unicode_whitespace(rest);
    std::size_t end = 0;
    while (end < rest.size()) {
        const auto decoded = decode_at(rest, end);
        if (decoded.length == 0 || is_unicode_whitespace(decoded.code)) break;
        end += decoded.length;
    }
    // After the leading trim, an empty token means that `rest` is used up, which callers take as
    // the end of their loop.
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    return token;
}

}  // namespace dorvan
