// Linked into the test executables whose results depend on the SIMD instance, so that one build
// runs them under each instance the processor has: before main, TARVEX_TEST_SIMD_INSTANCE
// ("avx512", "avx2" or "portable") narrows the cached feature word to that instance. Unset, the
// detected instance runs. An instance the processor lacks, or the one it would pick anyway (its
// run is the plain entry's), ends the process with the skip code the registration declares.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "test_support/simd_instance.hpp"

namespace {

constexpr int SKIPPED = 77;

void narrow_from_environment() {
    using namespace vastro_simd_dispatch;
    const char* requested = std::getenv("TARVEX_TEST_SIMD_INSTANCE");
    if (requested == nullptr || *requested == '\0') return;
    const auto instance = test_support::instance_named(requested);
    if (!instance) {
        std::fprintf(stderr, "TARVEX_TEST_SIMD_INSTANCE=%s: expected avx512, avx2 or portable\n",
                     requested);
        std::exit(2);
    }
    const FeatureWord detected = detect_processor_features();
    const auto word = test_support::features_selecting(*instance, detected);
    if (!word) {
        std::printf("the %s instance needs features this processor lacks: skipped\n", requested);
        std::exit(SKIPPED);
    }
    if (select_instance(detected) == *instance) {
        std::printf("the %s instance is this processor's own, run by the plain entry: skipped\n",
                    requested);
        std::exit(SKIPPED);
    }
    detail::feature_cache.store(*word, std::memory_order_relaxed);
    std::printf("running under the %s instance\n", requested);
}

[[maybe_unused]] const bool narrowed = (narrow_from_environment(), true);

}  // namespace
