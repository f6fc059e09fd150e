// uniform_with_seed and normal_with_seed: new Arrays of a 1-D or 2-D shape filled with float32
// numbers drawn from a caller-given seed. The draws run on the host and are uploaded, both with
// the interpreter lock released; the seed alone decides the numbers.
#include "tarvex_webgpu/application/random/random.hpp"

#include <algorithm>
#include <string>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "callables.hpp"
#include "omnar/layout.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/convert.hpp"
#include "tarvex_python/device.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

// What is drawn: plain values, handed to the work done without the interpreter lock.
struct Draw {
    omnar::Dims shape;
    float first;   // low or mean
    float second;  // high or std_dev
    std::uint64_t seed;
};

// The arguments of either function, converted in parameter order.
struct DrawCall {
    Draw draw;
    Shared<PyDevice> device;
};

PyResult<DrawCall> convert_draw(const Arguments<5>& args) {
    auto shape = TRY(args.convert(0, to_u64_list));
    auto first = TRY(args.convert(1, to_f32));
    auto second = TRY(args.convert(2, to_f32));
    auto seed = TRY(args.convert(3, to_u64));
    auto device = TRY(args.convert(4, to_instance<PyDevice>));
    return DrawCall{{std::move(shape), first, second, seed}, std::move(device)};
}

// Shapes other than 1-D and 2-D are refused; so is a shape whose element count overflows, which
// the host sampler could not even allocate.
tarvex_core::Result<void> check_shape(const omnar::Dims& shape) {
    if (shape.size() != 1 && shape.size() != 2) {
        return tarvex_core::dispatch_error(
            base::cat("RNG only supports 1D or 2D shapes, got rank ", shape.size()));
    }
    TRY_MAP(omnar::kernels::shape_size(shape), tarvex_core::planning::map_layout_err);
    return {};
}

enum class Distribution { Uniform, Normal };

template <Distribution Kind, std::size_t D>
tarvex_core::Result<WebGpuBuffer<float>> sample(const WebGpuDevice& device, const Draw& request) {
    omnar::Shape<D> shape{};
    std::copy(request.shape.begin(), request.shape.end(), shape.begin());
    if constexpr (Kind == Distribution::Uniform) {
        return tarvex_webgpu::random::uniform_with_seed<D>(device, shape, request.seed,
                                                           request.first, request.second);
    } else {
        return tarvex_webgpu::random::normal_with_seed<D>(device, shape, request.seed,
                                                          request.first, request.second);
    }
}

template <Distribution Kind>
PyResult<PyRef> draw(const Arguments<5>& args) {
    auto call = TRY(convert_draw(args));
    auto work = [request = call.draw](
                    const WebGpuDevice& device) -> tarvex_core::Result<WebGpuBuffer<float>> {
        TRY(check_shape(request.shape));
        if (request.shape.size() == 1) return sample<Kind, 1>(device, request);
        return sample<Kind, 2>(device, request);
    };
    return compute_array(call.device->device, call.draw.shape, work);
}

}  // namespace

namespace callables {

PyResult<PyRef> uniform_with_seed(PyObject* /*module*/, const Arguments<5>& args) {
    return draw<Distribution::Uniform>(args);
}
PyResult<PyRef> normal_with_seed(PyObject* /*module*/, const Arguments<5>& args) {
    return draw<Distribution::Normal>(args);
}

}  // namespace callables

}  // namespace tarvex_python
