// Matrix-region transfers against a host model of the same rectangle, and their refusals.
#include <gtest/gtest.h>

#include <numeric>

#include "shared_device.hpp"
#include "tarvex_webgpu/application/decomposition/region/region.hpp"

namespace tarvex_webgpu {
namespace {

using region::MatrixRegion;
using namespace testing;

// The sides differ so that exchanging rows and columns changes the offsets. All 63 elements fit in
// one workgroup of 256; the larger tests below go past that.
constexpr std::size_t kRows = 7, kCols = 9;

// Element (i, j) holds i * 9 + j + 1, so (2, 3) holds 22. The values are distinct and nonzero: a
// wrong offset shows up as a wrong value, and negating an element always changes it.
std::vector<float> numbered_matrix() {
    std::vector<float> values(kRows * kCols);
    std::iota(values.begin(), values.end(), 1.0F);
    return values;
}

// Gives the region in row-major order without gaps, the layout expected of the compact buffer. For
// the interior block (stride 9, start (2, 3), 3 x 4) it reads from index 21 to index 42. The
// region must lie inside the matrix, as nothing here checks it; a zero row or column count gives
// an empty vector.
std::vector<float> host_gather(const std::vector<float>& matrix, const MatrixRegion& r) {
    std::vector<float> out;
    for (std::size_t i = 0; i < r.rows; ++i) {
        for (std::size_t j = 0; j < r.cols; ++j)
            out.push_back(matrix[(r.row_start + i) * r.stride + r.col_start + j]);
    }
    return out;
}

// The length is a capacity, which may exceed the region's element count. Starting from zeros helps
// the checks: numbered_matrix holds no zero, so a slot that the gather missed cannot match.
WebGpuBuffer<float> compact_buffer(std::size_t len) {
    auto buffer = test_device().alloc_zeroed_with_hint<float>(len, PlacementHint::none());
    if (!buffer) base::fatal("compact buffer", text_of(buffer.error()));
    return std::move(*buffer);
}

// The region's braces list stride, row_start, col_start, rows and cols, in that order. The name
// becomes part of the GoogleTest name, so it must be unique and use only letters, digits and
// underscores.
struct RegionCase {
    const char* name;
    MatrixRegion region;
};

class RegionTransfer : public ::testing::TestWithParam<RegionCase> {};

// Reads the region, writes the same values back, then writes their negatives. Comparing the whole
// matrix after each write catches elements changed outside the rectangle as well as those missed
// inside it.
TEST_P(RegionTransfer, GathersAndScattersTheRectangle) {
    const MatrixRegion& r = GetParam().region;
    std::vector<float> matrix = numbered_matrix();
    const WebGpuBuffer<float> device_matrix = upload(matrix);
    const WebGpuBuffer<float> compact = compact_buffer(kRows * kCols);

    // The stale element checks that the download replaces the vector's contents rather than
    // appending to them.
    std::vector<float> got{-1.0F};
    ASSERT_TRUE(
        region::download_matrix_region_compact_into(test_device(), device_matrix, compact, r, got));
    EXPECT_EQ(got, host_gather(matrix, r));

    // Writing back what was read leaves the matrix as it was; new values land only in the region.
    ASSERT_TRUE(region::write_matrix_region_compact_reusable(test_device(), device_matrix, compact,
                                                             got, r));
    EXPECT_EQ(download(device_matrix), matrix);
    for (float& v : got) v = -v;
    ASSERT_TRUE(region::write_matrix_region_compact_reusable(test_device(), device_matrix, compact,
                                                             got, r));
    // The host copy is negated over the same rectangle only, so the final comparison expects the
    // original values everywhere else.
    for (std::size_t i = 0; i < r.rows; ++i) {
        for (std::size_t j = 0; j < r.cols; ++j) {
            float& m = matrix[(r.row_start + i) * r.stride + r.col_start + j];
            m = -m;
        }
    }
    EXPECT_EQ(download(device_matrix), matrix);
}

// The trailing corner ends at index 62, the matrix's last element. The narrower stride treats the
// same 63 values as rows of 4 and touches indices 5 to 22, which shows that the stride comes from
// the region and not from the matrix's width.
INSTANTIATE_TEST_SUITE_P(Regions, RegionTransfer,
                         ::testing::Values(RegionCase{"whole", {kCols, 0, 0, kRows, kCols}},
                                           RegionCase{"one_row", {kCols, 3, 0, 1, kCols}},
                                           RegionCase{"one_column", {kCols, 0, 4, kRows, 1}},
                                           RegionCase{"interior_block", {kCols, 2, 3, 3, 4}},
                                           RegionCase{"trailing_corner", {kCols, 5, 6, 2, 3}},
                                           RegionCase{"narrower_stride", {4, 1, 1, 5, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegionTransferLarge, CoversMoreThanOneWorkgroup) {
    const std::size_t n = 40;
    std::vector<float> matrix(n * n);
    std::iota(matrix.begin(), matrix.end(), 0.0F);
    const WebGpuBuffer<float> device_matrix = upload(matrix);
    const WebGpuBuffer<float> compact = compact_buffer(n * 16);
    // The panel runs to the matrix's last row, and its third workgroup is partial: 592 = 2 * 256 +
    // 80. The compact buffer has 640 slots, so the result's length must follow the region.
    const MatrixRegion panel{n, 3, 5, n - 3, 16};  // 592 elements: three workgroups
    std::vector<float> got;
    ASSERT_TRUE(region::download_matrix_region_compact_into(test_device(), device_matrix, compact,
                                                            panel, got));
    EXPECT_EQ(got, host_gather(matrix, panel));
}

// 41 x 25 = 1025 elements need 5 workgroups of 256, more than the cut-grid device's 3 a side.
TEST(RegionTransferLarge, SpreadsPastOneSideOfTheGrid) {
    const WebGpuDevice& device = cut_grid_device();
    const std::size_t n = 50;
    std::vector<float> matrix(n * n);
    std::iota(matrix.begin(), matrix.end(), 0.0F);
    const WebGpuBuffer<float> device_matrix = upload(matrix, device);
    // Allocated directly because compact_buffer uses test_device(), and a WebGPU buffer can be
    // used only with the device that created it. The capacity equals the region's 1025 elements
    // exactly, and the fifth workgroup has a single element to move.
    auto compact = device.alloc_zeroed_with_hint<float>(41 * 25, PlacementHint::none());
    ASSERT_TRUE(compact);
    const MatrixRegion block{n, 4, 20, 41, 25};
    std::vector<float> got;
    ASSERT_TRUE(region::download_matrix_region_compact_into(device, device_matrix, *compact, block,
                                                            got));
    EXPECT_EQ(got, host_gather(matrix, block));

    for (float& v : got) v = -v;
    ASSERT_TRUE(
        region::write_matrix_region_compact_reusable(device, device_matrix, *compact, got, block));
    for (std::size_t i = 0; i < block.rows; ++i) {
        for (std::size_t j = 0; j < block.cols; ++j) {
            float& m = matrix[(block.row_start + i) * n + block.col_start + j];
            m = -m;
        }
    }
    EXPECT_EQ(download(device_matrix, device), matrix);
}

// A region with either side zero must succeed with a one-element compact buffer. The download
// clears the five old values but keeps the vector's capacity, so a reused vector does not lose its
// allocation.
TEST(RegionTransferEmpty, DoesNothing) {
    const WebGpuBuffer<float> device_matrix = upload(numbered_matrix());
    const WebGpuBuffer<float> compact = compact_buffer(1);
    std::vector<float> got(5, 1.0F);
    const std::size_t capacity = got.capacity();
    for (const MatrixRegion r :
         {MatrixRegion{kCols, 0, 0, 0, 3}, MatrixRegion{kCols, 0, 0, 3, 0}}) {
        ASSERT_TRUE(region::download_matrix_region_compact_into(test_device(), device_matrix,
                                                                compact, r, got));
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(got.capacity(), capacity);
        EXPECT_TRUE(region::write_matrix_region_compact_reusable(test_device(), device_matrix,
                                                                 compact, {}, r));
    }
    EXPECT_EQ(download(device_matrix), numbered_matrix());
}

TEST(RegionMeta, NarrowsEachFieldInOrder) {
    // 2^32 is the first value that does not fit in u32; one less must still pass.
    const std::size_t too_big = std::size_t{1} << 32;
    auto meta = region::region_meta({too_big - 1, 1, 2, 3, 4});
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->stride, 4294967295U);
    EXPECT_EQ(meta->cols, 4U);
    EXPECT_EQ(text_of(region::region_meta({too_big, 0, 0, 1, 1}).error()),
              "device transfer failed: region stride 4294967296 exceeds u32");
    // Both col_start and rows are too large here, and the message must name col_start, the earlier
    // field.
    EXPECT_EQ(text_of(region::region_meta({1, 0, too_big, too_big, 1}).error()),
              "device transfer failed: region col_start 4294967296 exceeds u32");
    EXPECT_EQ(text_of(region::region_meta({1, 0, 0, 1, too_big}).error()),
              "device transfer failed: region cols 4294967296 exceeds u32");
    EXPECT_EQ(*region::checked_wg_x(4294967295U), 4294967295U);
    EXPECT_EQ(text_of(region::checked_wg_x(too_big).error()),
              "kernel dispatch failed: region kernel workgroup count 4294967296 exceeds u32::MAX");
}

TEST(RegionTransferRefusals, FailBeforeAnyGpuWork) {
    const std::vector<float> matrix = numbered_matrix();
    const WebGpuBuffer<float> device_matrix = upload(matrix);
    const WebGpuBuffer<float> small = compact_buffer(10);
    // Needs 12 compact elements, two more than the small buffer holds.
    const MatrixRegion four_by_three{kCols, 0, 0, 4, 3};

    // These two values must survive each refused download, which therefore may not clear or resize
    // the output before its checks have passed.
    std::vector<float> kept{7.0F, 8.0F};
    auto read = region::download_matrix_region_compact_into(test_device(), device_matrix, small,
                                                            four_by_three, kept);
    EXPECT_EQ(text_of(read.error()), "device transfer failed: reusable temp_compact_buf has "
                                     "insufficient capacity: 10, expected at least 12");
    EXPECT_EQ(kept, (std::vector<float>{7.0F, 8.0F}));
    const std::vector<float> twelve(12, 0.0F);
    EXPECT_EQ(text_of(region::write_matrix_region_compact_reusable(test_device(), device_matrix,
                                                                   small, twelve, four_by_three)
                          .error()),
              "device transfer failed: reusable temp_compact_buf has insufficient capacity: 10, "
              "expected at least 12");

    // Six elements would fit in the small buffer, so the host length is the only thing wrong with
    // this call.
    const std::vector<float> five(5, 0.0F);
    EXPECT_EQ(text_of(region::write_matrix_region_compact_reusable(test_device(), device_matrix,
                                                                   small, five, {kCols, 0, 0, 2, 3})
                          .error()),
              "device transfer failed: write_matrix_region_compact length mismatch: compact_host "
              "len 5, expected 6");

    // 2^33 * 2^33 is 2^66, beyond a 64-bit size_t. The stride is also too large for u32, so the
    // expected message fixes the order: the element count is checked first.
    const std::size_t huge = std::size_t{1} << 33;
    EXPECT_EQ(text_of(region::download_matrix_region_compact_into(
                          test_device(), device_matrix, small, {huge, 0, 0, huge, huge}, kept)
                          .error()),
              "device transfer failed: matrix region shape [8589934592, 8589934592] overflows "
              "element count");
    // Two elements pass the count and capacity checks, leaving the stride as the sole reason for
    // refusal.
    EXPECT_EQ(
        text_of(region::download_matrix_region_compact_into(
                    test_device(), device_matrix, small, {std::size_t{1} << 32, 0, 0, 1, 2}, kept)
                    .error()),
        "device transfer failed: region stride 4294967296 exceeds u32");
    EXPECT_EQ(kept, (std::vector<float>{7.0F, 8.0F}));
    EXPECT_EQ(download(device_matrix), matrix);
}

}  // namespace
}  // namespace tarvex_webgpu
