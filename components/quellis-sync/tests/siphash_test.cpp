/*
 * Pins two SipHash variants to values from independent sources, then checks that the hash depends
 * on the bytes alone and not on how they are fed in. Small helpers build the messages; each hasher
 * takes its two key words at construction, absorbs data through writes and is read once with
 * `finish`.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quellis_sync/siphash.hpp"

namespace {

using quellis_sync::SipHasher13;
using quellis_sync::SipHasher24;

std::vector<unsigned char> iota_bytes(std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i);
    return v;
}

std::vector<unsigned char> text(const std::string& s) { return {s.begin(), s.end()}; }

// Shifts out the low byte first, so the result is the same on any host: 1 becomes 01 followed by
// seven zero bytes.
std::vector<unsigned char> le64(std::uint64_t x) {
    std::vector<unsigned char> v(8);
    for (int i = 0; i < 8; ++i) v[i] = static_cast<unsigned char>(x >> (8 * i));
    return v;
}

// Oracle: CPython's bytes hash is SipHash-1-3 and uses all-zero keys under PYTHONHASHSEED=0
// (`PYTHONHASHSEED=0 python -c "print(hex(hash(b'a') & (2**64-1)))"`).
TEST(SipHasher13, MatchesCPythonBytesHashUnderZeroKeys) {
    // SipHash consumes 8-byte words and pads the rest, so the lengths probe that boundary: 7 is
    // just short of a word, 8 fills one, and 15 is one word plus 7 bytes.
    const struct {
        std::vector<unsigned char> message;
        std::uint64_t expected;
    } cases[] = {
        {text("a"), 0x407448d2b89b1813ULL},        {text("abcdefg"), 0x6db12aae9070f506ULL},
        {text("abcdefgh"), 0x3f7b849c0b8e35eaULL}, {iota_bytes(15), 0xf30eb725bb91c9eaULL},
        {iota_bytes(64), 0x75e05fd5bbc870c6ULL},   {le64(1), 0x1e9f734161d62dd9ULL},
        {le64(2), 0xa4d31070d122b816ULL},          {le64(3), 0xfd8c671699409cfaULL},
    };
    for (const auto& c : cases) {
        SipHasher13 hasher(0, 0);
        hasher.write(c.message.data(), c.message.size());
        EXPECT_EQ(hasher.finish(), c.expected) << "length " << c.message.size();
    }
}

// Oracle: the SipHash paper's test vectors (key 00..0f, message 00..len-1).
TEST(SipHasher24, MatchesReferenceVectorsWithNonZeroKeys) {
    // The key bytes 00 to 0f read as two little-endian words, which is why 07 is the top byte
    // here.
    const std::uint64_t k0 = 0x0706050403020100ULL;
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    const std::pair<std::size_t, std::uint64_t> cases[] = {
        {0, 0x726fdb47dd0e0e31ULL},
        {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& [len, expected] : cases) {
        const auto message = iota_bytes(len);
        SipHasher24 hasher(k0, k1);
        hasher.write(message.data(), message.size());
        EXPECT_EQ(hasher.finish(), expected) << "length " << len;
    }
}

TEST(SipHasher13, IntegersAreTheirLittleEndianBytesAndSplittingDoesNotMatter) {
    // The pipeline key's hash input: two 64-bit words, then a 32-bit integer (CPython oracle).
    SipHasher13 by_ints(0, 0);
    by_ints.write_int(std::uint64_t{1});
    by_ints.write_int(std::uint64_t{2});
    // The argument's type sets how many bytes are hashed. This one adds 4, for 20 in all, so the
    // message ends in a partial word.
    by_ints.write_int(std::uint32_t{7});
    EXPECT_EQ(by_ints.finish(), 0x395700dbb964c977ULL);

    const auto message = iota_bytes(64);
    SipHasher13 whole(11, 22);
    whole.write(message.data(), message.size());
    SipHasher13 split(11, 22);
    // Chunk lengths cycle from 1 to 9, so cuts fall at varying places within the 8-byte words. The
    // fifteenth chunk starts at 60 with a step of 6, and `min` trims it to the 4 bytes left.
    for (std::size_t at = 0, step = 1; at < message.size(); at += step, step = step % 9 + 1) {
        split.write(message.data() + at, std::min(step, message.size() - at));
    }
    EXPECT_EQ(split.finish(), whole.finish());
}

}  // namespace
