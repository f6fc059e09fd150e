// Running the SIMD kernels under a chosen instance, for tests only: the feature word under which
// the dispatcher picks an instance, a scope that forces one, and the instances' names as the test
// registration spells them. The kernel library itself reads no environment and offers no switch;
// a test steers it by writing the cached feature word, as its own detection would.
#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include "vastro_simd_dispatch/features.hpp"

namespace test_support {

using vastro_simd_dispatch::FeatureWord;
using vastro_simd_dispatch::Instance;

// The feature word under which the dispatcher selects `instance`, or empty when the processor's
// `detected` features lack what that instance needs.
inline std::optional<FeatureWord> features_selecting(Instance instance, FeatureWord detected) {
    using namespace vastro_simd_dispatch;
    FeatureWord word = kFeaturesKnown;
    if (instance == Instance::Avx2Fma) word |= kAvx2 | kFma;
    if (instance == Instance::Avx512f) word |= kAvx512f;
    if ((detected & word) != word) return std::nullopt;
    return word;
}

inline constexpr std::string_view instance_name(Instance instance) {
    switch (instance) {
        case Instance::Avx512f: return "avx512";
        case Instance::Avx2Fma: return "avx2";
        case Instance::Portable: break;
    }
    return "portable";
}

inline std::optional<Instance> instance_named(std::string_view name) {
    for (const Instance instance : {Instance::Avx512f, Instance::Avx2Fma, Instance::Portable})
        if (instance_name(instance) == name) return instance;
    return std::nullopt;
}

// Makes the dispatcher choose `instance` while alive, when the processor has it, then restores
// the features it found. Set and restored between kernel calls, while no kernel runs.
class ForcedInstance {
public:
    explicit ForcedInstance(Instance instance)
        : found_(vastro_simd_dispatch::processor_features()),
          forced_(features_selecting(instance, found_)) {
        if (forced_) cache().store(*forced_, std::memory_order_relaxed);
    }
    ~ForcedInstance() { cache().store(found_, std::memory_order_relaxed); }
    ForcedInstance(const ForcedInstance&) = delete;
    ForcedInstance& operator=(const ForcedInstance&) = delete;

    bool supported() const { return forced_.has_value(); }

private:
    static std::atomic<FeatureWord>& cache() { return vastro_simd_dispatch::detail::feature_cache; }

    FeatureWord found_;
    std::optional<FeatureWord> forced_;
};

}  // namespace test_support
