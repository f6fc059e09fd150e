// SipHash with c compression and d finalization rounds over a byte stream, and the rule by
// which a key type feeds its bytes to it.
//
// SipHash-1-3 keys the concurrent map (segment choice and each segment's table) and picks a
// thread's pool shard. The hash of a stream does not depend on how it was split into writes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quellis_sync {

template <int C, int D>
class SipHasher {
public:
    SipHasher(std::uint64_t k0, std::uint64_t k1) noexcept
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(const void* data, std::size_t len) noexcept {
        const auto* bytes = static_cast<const unsigned char*>(data);
        length_ += len;
        while (len > 0) {
            tail_ |= static_cast<std::uint64_t>(*bytes++) << (8 * ntail_);
            --len;
            if (++ntail_ == 8) {
                compress(tail_);
                tail_ = 0;
                ntail_ = 0;
            }
        }
    }

    // Integers are written as their bytes, least significant first.
    template <class I>
        requires std::is_integral_v<I>
    void write_int(I value) noexcept {
        unsigned char bytes[sizeof(I)];
        auto u = static_cast<std::make_unsigned_t<I>>(value);
        for (std::size_t i = 0; i < sizeof(I); ++i)
            bytes[i] = static_cast<unsigned char>(u >> (8 * i));
        write(bytes, sizeof(I));
    }

    std::uint64_t finish() const noexcept {
        SipHasher copy = *this;
        const std::uint64_t b =
            (static_cast<std::uint64_t>(copy.length_ & 0xff) << 56) | copy.tail_;
        copy.v3_ ^= b;
        for (int i = 0; i < C; ++i) copy.round();
        copy.v0_ ^= b;
        copy.v2_ ^= 0xff;
        for (int i = 0; i < D; ++i) copy.round();
        return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
    }

private:
    void round() noexcept {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }

    void compress(std::uint64_t m) noexcept {
        v3_ ^= m;
        for (int i = 0; i < C; ++i) round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // pending bytes, little-endian
    std::size_t ntail_ = 0;
    std::uint64_t length_ = 0;  // total bytes written
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

// How a key reaches the hasher: a type with a member `void hash_into(SipHasher13&) const`
// writes whatever identifies it (the pipeline key writes one 64-bit word per type identity,
// then its 4-byte integer); integers and enums write their bytes, least significant first.
template <class K>
void hash_key(SipHasher13& hasher, const K& key) noexcept {
    if constexpr (requires { key.hash_into(hasher); }) {
        key.hash_into(hasher);
    } else if constexpr (std::is_enum_v<K>) {
        hasher.write_int(static_cast<std::underlying_type_t<K>>(key));
    } else {
        static_assert(std::is_integral_v<K>, "key type needs `void hash_into(SipHasher13&) const`");
        hasher.write_int(key);
    }
}

template <class K>
std::uint64_t sip13_of_key(std::uint64_t k0, std::uint64_t k1, const K& key) noexcept {
    SipHasher13 hasher(k0, k1);
    hash_key(hasher, key);
    return hasher.finish();
}

}  // namespace quellis_sync
