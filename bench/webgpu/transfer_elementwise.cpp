// Upload and download bandwidth, and `a + b`, `exp(a)`, `a * s` throughput with warm pipelines,
// for n = 2^10 .. 2^24 float32 elements, each beside memcpy bandwidth for the same bytes on the
// same machine (the peer: what the host's memory system gives for the traffic), and `a + b`
// beside the device's ceiling (ceiling.hpp) in the same rounds. Kernel runs are timed up to a
// trailing one-element read-back, which waits for every submitted launch. Then the round trip of
// 1M floats (upload, a + a, read-back) and, at n = 256, the per-operation dispatch overhead and
// the tiny operation's round trip, each beside the ceiling's.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ceiling.hpp"
#include "harness.hpp"
#include "tarvex_webgpu/application/elementwise/elementwise.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace {

using namespace tarvex_webgpu;
using namespace bench_webgpu;
namespace ops = tarvex_core::ops;

double memcpy_seconds(std::size_t bytes) {
    std::vector<char> from(bytes, 1);
    std::vector<char> to(bytes);
    return seconds_per_rep([&](int reps) {
        for (int r = 0; r < reps; ++r) {
            std::memcpy(to.data(), from.data(), bytes);
            asm volatile("" : : "r"(to.data()) : "memory");
        }
    });
}

// Rates in bytes per second: a transfer counts the bytes it copies (as memcpy does); a kernel
// counts the bytes it reads and writes, beside memcpy's read-plus-write traffic.
void report(const char* what, std::size_t n, double ours, double peer) {
    const double ours_gbs = ours / 1e9;
    const double peer_gbs = peer / 1e9;
    std::printf("%-10s n=2^%-2d %10.3f GB/s   memcpy %10.3f GB/s   ratio %7.4f\n", what,
                std::countr_zero(n), ours_gbs, peer_gbs, ours_gbs / peer_gbs);
}

// Upload of 1M floats into a new array, a + a, and the read-back of all of it, beside the
// ceiling's write into a resident buffer, kernel and read-back in one command buffer.
void round_trip(const WebGpuDevice& device) {
    const std::size_t n = std::size_t{1} << 20;
    const std::vector<float> host = random_values(n);
    std::vector<float> back(n);
    Rival ceiling(ceiling::round_trip(device, host));
    const double ours = seconds_per_rep([&](int reps) {
        for (int r = 0; r < reps; ++r) {
            const WebGpuBuffer<float> a =
                expect(device.upload_with_hint<float>(host, PlacementHint::none()), "upload");
            const WebGpuBuffer<float> c =
                expect(elementwise::binary_elementwise<ops::AddOp>(device, a, a), "a + a");
            expect(device.stage_and_read<float>(c.buffer, n * 4, n * 4, std::span<float>(back)),
                   "download");
        }
    });
    std::printf("round trip n=2^20: %.2f ms per upload, a + a and read-back\n", ours * 1e3);
    ceiling.print(1.0, ours, "trips/s");
}

}  // namespace

int main(int argc, char** argv) {
    // "overhead" runs only the dispatch-overhead measurement (for profiling).
    const bool overhead_only = argc > 1 && std::string_view(argv[1]) == "overhead";
    WGPULimits limits = WGPU_LIMITS_INIT;
    const WebGpuDevice device =
        expect(WebGpuDevice::try_default_with_features_and_limits("tarvex-bench", {}, limits),
               "device acquisition");
    if (device.adapter_info()) {
        std::printf("adapter: %s (%s)\n", device.adapter_info()->device.c_str(),
                    device.adapter_info()->description.c_str());
    }

    for (int log2n = 10; log2n <= 24 && !overhead_only; log2n += 2) {
        const std::size_t n = std::size_t{1} << log2n;
        const double bytes = static_cast<double>(n) * 4;
        std::vector<float> host(n, 0.5F);
        std::vector<float> back(n);
        const double copy = memcpy_seconds(n * 4);

        WebGpuBuffer<float> a =
            expect(device.upload_with_hint<float>(host, PlacementHint::none()), "upload");
        WebGpuBuffer<float> b =
            expect(device.upload_with_hint<float>(host, PlacementHint::none()), "upload");

        // Uploads back to back, then one read-back, which waits for every upload's copy.
        const double upload = seconds_per_rep([&](int reps) {
            WebGpuBuffer<float> last;
            for (int r = 0; r < reps; ++r)
                last =
                    expect(device.upload_with_hint<float>(host, PlacementHint::none()), "upload");
            wait_for(device, last);
        });
        report("upload", n, bytes / upload, bytes / copy);

        const double download = seconds_per_rep([&](int reps) {
            for (int r = 0; r < reps; ++r) {
                expect(device.stage_and_read<float>(a.buffer, n * 4, n * 4, std::span<float>(back)),
                       "download");
            }
        });
        report("download", n, bytes / download, bytes / copy);

        // Warm the pipelines once before timing.
        wait_for(device,
                 expect(elementwise::binary_elementwise<ops::AddOp>(device, a, b), "a + b"));
        wait_for(device, expect(elementwise::unary_elementwise<ops::ExpOp>(device, a), "exp(a)"));
        wait_for(device,
                 expect(elementwise::scalar_elementwise<ops::MulOp>(device, a, 1.5F), "a * s"));

        const auto kernel = [&](auto launch) {
            return seconds_per_rep([&](int reps) {
                WebGpuBuffer<float> out;
                for (int r = 0; r < reps; ++r) out = expect(launch(), "kernel");
                wait_for(device, out);
            });
        };
        {
            Rival ceiling(ceiling::add(device, n));
            const double add =
                kernel([&] { return elementwise::binary_elementwise<ops::AddOp>(device, a, b); });
            report("a + b", n, 3 * bytes / add, 2 * bytes / copy);
            ceiling.print(3 * bytes / 1e9, add, "GB/s");
        }
        const double exp =
            kernel([&] { return elementwise::unary_elementwise<ops::ExpOp>(device, a); });
        report("exp(a)", n, 2 * bytes / exp, 2 * bytes / copy);
        const double mul =
            kernel([&] { return elementwise::scalar_elementwise<ops::MulOp>(device, a, 1.5F); });
        report("a * s", n, 2 * bytes / mul, 2 * bytes / copy);
    }

    if (!overhead_only) round_trip(device);

    // Dispatch overhead: launches of n = 256 back to back, one read-back at the end.
    std::vector<float> small(256, 1.0F);
    WebGpuBuffer<float> a =
        expect(device.upload_with_hint<float>(small, PlacementHint::none()), "upload");
    const double copy_1k = memcpy_seconds(256 * 4);
    // The driver's floor: an empty command buffer submitted and waited for the same way.
    const double empty_submit = seconds_per_rep([&](int reps) {
        for (int r = 0; r < reps; ++r) {
            gpu::CommandEncoder encoder = gpu::CommandEncoder::adopt(
                wgpuDeviceCreateCommandEncoder(device.device(), nullptr));
            gpu::CommandBuffer commands =
                gpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
            WGPUCommandBuffer raw = commands.get();
            wgpuQueueSubmit(device.queue(), 1, &raw);
        }
        wait_for(device, a);
    });
    {
        std::optional<Rival> ceiling;  // left out when profiling, so the profile is ours alone
        if (!overhead_only) ceiling.emplace(ceiling::tiny_pipelined(device));
        const double per_launch = seconds_per_rep([&](int reps) {
            WebGpuBuffer<float> out;
            for (int r = 0; r < reps; ++r)
                out = expect(elementwise::binary_elementwise<ops::AddOp>(device, a, a), "a + a");
            wait_for(device, out);
        });
        std::printf("dispatch overhead at n=256: %.2f us per a + b   (memcpy of the same 1 KiB: "
                    "%.3f us, ratio %.0f;"
                    " empty submit on this driver: %.2f us, ratio %.2f)\n",
                    per_launch * 1e6, copy_1k * 1e6, per_launch / copy_1k, empty_submit * 1e6,
                    per_launch / empty_submit);
        if (ceiling) ceiling->print(1e-3, per_launch, "kop/s");
    }
    if (overhead_only) return 0;

    // The tiny operation's round trip: a + a at n = 256 and the read-back of its result.
    Rival ceiling(ceiling::tiny_round_trip(device));
    std::vector<float> back(256);
    const double tiny = seconds_per_rep([&](int reps) {
        for (int r = 0; r < reps; ++r) {
            const WebGpuBuffer<float> out =
                expect(elementwise::binary_elementwise<ops::AddOp>(device, a, a), "a + a");
            expect(
                device.stage_and_read<float>(out.buffer, 256 * 4, 256 * 4, std::span<float>(back)),
                "read-back");
        }
    });
    std::printf("tiny op round trip at n=256: %.1f us per a + a and its read-back\n", tiny * 1e6);
    ceiling.print(1e-3, tiny, "kop/s");
    return 0;
}
