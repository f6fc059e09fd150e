/*
 * Fills the process-wide feature word: detection gathers CPUID and, where permitted, XCR0 into a
 * report, lets the header's pure decoder reduce it to the usable features, and stores the result
 * for later calls.
 */
#include "vastro_simd_dispatch/features.hpp"

#include <cpuid.h>

namespace vastro_simd_dispatch {

namespace detail {
std::atomic<FeatureWord> feature_cache{0};
}

namespace {

// XGETBV is valid only when CPUID reports OSXSAVE; the caller checks.
std::uint64_t read_xcr0() {
    std::uint32_t eax;
    std::uint32_t edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t{edx} << 32) | eax;
}

CpuidReport read_cpuid() {
    // Zeroed first, so a leaf the processor lacks decodes as absent features; with leaf 1 missing,
    // the OSXSAVE test below also fails and XGETBV is not executed.
    CpuidReport report{};
    unsigned eax, ebx, ecx, edx;
    report.max_leaf = __get_cpuid_max(0, nullptr);
    if (report.max_leaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        report.leaf1_ecx = ecx;
    }
    if (report.max_leaf >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        report.leaf7_ebx = ebx;
    }
    if (((report.leaf1_ecx >> 27) & 1) != 0) report.xcr0 = read_xcr0();
    return report;
}

}  // namespace

FeatureWord detect_processor_features() {
    const FeatureWord features = decode_features(read_cpuid());
    detail::feature_cache.store(features, std::memory_order_relaxed);
    return features;
}

}  // namespace vastro_simd_dispatch
