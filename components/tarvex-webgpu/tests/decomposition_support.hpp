// The decomposition tests' table of refusals (each operation reduced to its failure text), over
// the kit's dense oracles and LAPACK wrappers.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "omnar/layout.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "test_support/dense.hpp"
#include "test_support/lapack.hpp"

namespace tarvex_webgpu::testing {

// A decomposition reduced to its failure text, so that one table covers operations of
// different result types.
using Failing =
    std::function<std::optional<std::string>(const WebGpuBuffer<float>&, const omnar::Layout<2>&)>;

template <class Operation>
Failing failure_of(Operation operation) {
    return [operation](const WebGpuBuffer<float>& a,
                       const omnar::Layout<2>& layout) -> std::optional<std::string> {
        auto result = operation(test_device(), DeviceView<2>{a, layout});
        if (result) return std::nullopt;
        return text_of(result.error());
    };
}

struct FailureCase {
    const char* name;
    Failing operation;
    std::vector<float> storage;
    omnar::Layout<2> layout;
    const char* text;
};

inline void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Each case fails with exactly its text and leaves its operand as it was.
class DecompositionFailure : public ::testing::TestWithParam<FailureCase> {};

inline std::string failure_name(const ::testing::TestParamInfo<FailureCase>& info) {
    return info.param.name;
}

}  // namespace tarvex_webgpu::testing
