// Which instruction set the kernels run on: the processor's features, decoded from CPUID and
// XGETBV, cached process-wide, and the rule that picks one of the three kernel instances.
//
// Decoding and selection are pure functions of their inputs; only `processor_features` reads
// the machine, once per process.
#pragma once

#include <atomic>
#include <cstdint>

namespace vastro_simd_dispatch {

// Bit set of usable features. kFeaturesKnown marks a filled cache, so that a processor with
// none of the features is not probed again on every call.
using FeatureWord = std::uint32_t;
inline constexpr FeatureWord kFeaturesKnown = 1u << 0;
inline constexpr FeatureWord kAvx512f = 1u << 1;
inline constexpr FeatureWord kAvx2 = 1u << 2;
inline constexpr FeatureWord kFma = 1u << 3;

// The processor's answers that decide usability.
struct CpuidReport {
    std::uint32_t max_leaf;   // CPUID leaf 0, EAX
    std::uint32_t leaf1_ecx;  // CPUID leaf 1, ECX: FMA (12), OSXSAVE (27), AVX (28)
    std::uint32_t leaf7_ebx;  // CPUID leaf 7 subleaf 0, EBX: AVX2 (5), AVX-512F (16)
    std::uint64_t xcr0;       // XGETBV(0) when OSXSAVE is set, else 0: the state the OS saves
};

// A feature counts only when the processor has it and the operating system saves the register
// state it needs (YMM for AVX2 and FMA; opmask and ZMM as well for AVX-512F).
constexpr FeatureWord decode_features(const CpuidReport& report) {
    constexpr std::uint64_t kYmmState = 0b110;        // SSE and AVX state
    constexpr std::uint64_t kZmmState = 0b1110'0000;  // opmask, ZMM_Hi256, Hi16_ZMM
    const auto bit = [](std::uint64_t word, unsigned index) { return ((word >> index) & 1) != 0; };
    const bool osxsave = bit(report.leaf1_ecx, 27);
    const bool os_ymm = osxsave && (report.xcr0 & kYmmState) == kYmmState;
    const bool os_zmm = os_ymm && (report.xcr0 & kZmmState) == kZmmState;
    const bool avx = bit(report.leaf1_ecx, 28) && os_ymm;
    const bool has_leaf7 = report.max_leaf >= 7;
    FeatureWord word = kFeaturesKnown;
    if (avx && bit(report.leaf1_ecx, 12)) word |= kFma;
    if (avx && has_leaf7 && bit(report.leaf7_ebx, 5)) word |= kAvx2;
    if (os_zmm && has_leaf7 && bit(report.leaf7_ebx, 16)) word |= kAvx512f;
    return word;
}

enum class Instance : std::uint8_t {
    Avx512f,
    Avx2Fma,
    Portable,
};

// AVX-512F whatever else is present; else AVX2 together with FMA; else portable.
constexpr Instance select_instance(FeatureWord features) {
    if ((features & kAvx512f) != 0) return Instance::Avx512f;
    if ((features & (kAvx2 | kFma)) == (kAvx2 | kFma)) return Instance::Avx2Fma;
    return Instance::Portable;
}

// Reads CPUID and XGETBV, decodes them and fills the cache.
FeatureWord detect_processor_features();

namespace detail {
extern std::atomic<FeatureWord> feature_cache;
}

// The cached features, detected on first use. Threads that race on the first call both detect
// and store the same word, so relaxed ordering suffices.
inline FeatureWord processor_features() {
    const FeatureWord cached = detail::feature_cache.load(std::memory_order_relaxed);
    if ((cached & kFeaturesKnown) != 0) [[likely]]
        return cached;
    return detect_processor_features();
}

}  // namespace vastro_simd_dispatch
