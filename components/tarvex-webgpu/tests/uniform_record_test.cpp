// Each uniform record's WGSL struct, as the kernel writes it, against the record's one
// declaration (field names, WGSL types, byte offsets taken from the C++ record), and the
// table-driven narrowing's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/decomposition/block_solve.hpp"
#include "application/decomposition/gemm_update.hpp"
#include "application/decomposition/householder_update.hpp"
#include "application/decomposition/lu_row_exchange.hpp"
#include "application/decomposition/syrk_update.hpp"
#include "application/linalg/matrix_kernels.hpp"
#include "application/sparse/launch.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/decomposition/region/region.hpp"
#include "tarvex_webgpu/application/reduction/axis.hpp"
#include "tarvex_webgpu/application/strided/strided.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu {
namespace {

using namespace testing;

// One field of a WGSL struct as written, with its offset by WGSL's layout rules.
struct ParsedField {
    // Held as an owned copy: parse_struct cuts the name out of a temporary line buffer that is
    // gone by the next loop pass.
    std::string name;
    std::string type;
    std::size_t offset;
};
struct ParsedStruct {
    std::vector<ParsedField> fields;
    // While parse_struct runs, this is the end of the last field placed, without trailing padding;
    // only the final step rounds it up to the struct's full size.
    std::size_t size;
};

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // A blank or all-whitespace line gives an empty string, which parse_struct takes as "no field
    // here" and skips.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Integer division drops the remainder, so a multiple of `to` stays put and anything else moves
// up: 4 to 16 gives 19 / 16 * 16 = 16, and 16 to 16 gives 31 / 16 * 16 = 16. `to` must not be
// zero.
std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

struct TypeLayout {
    std::size_t align;
    std::size_t size;
};

// WGSL's alignment and size of the scalar, vector and array types the records use; arrays in the
// uniform address space align to 16 bytes.
TypeLayout layout_of(std::string_view type) {
    if (type == "u32" || type == "i32" || type == "f32") return {4, 4};
    if (type.starts_with("vec")) {
        // The lane count is the digit right after "vec", and every lane is taken as 4 bytes wide.
        const std::size_t lanes = static_cast<std::size_t>(type[3] - '0');
        // A vec3 aligns like a vec4 but takes only 12 bytes, so a u32 written after a vec3 at
        // offset 0 lands at 12, not 16.
        return {lanes == 2 ? 8U : 16U, 4 * lanes};
    }
    if (type.starts_with("array<")) {
        // The last comma separates the count from the element type, and the final character, the
        // closing bracket, is left out of the count. For "array<vec4<u32>, 2>" the element is
        // "vec4<u32>" and the count 2, giving alignment 16 and size 2 * 16 = 32.
        const std::size_t comma = type.rfind(',');
        const TypeLayout element = layout_of(trimmed(type.substr(6, comma - 6)));
        const std::size_t count =
            std::stoul(std::string(trimmed(type.substr(comma + 1, type.size() - comma - 2))));
        return {std::max<std::size_t>(16, element.align),
                count * round_up(element.size, element.align)};
    }
    // ADD_FAILURE fails the test but lets it go on, which a function returning a value needs,
    // since gtest's fatal assertions return void. The 4-byte layout below only keeps the parse
    // going.
    ADD_FAILURE() << "unknown WGSL type " << type;
    return {4, 4};
}

// `struct <name> { ... }` of `wgsl`: one "name: type," per line, comments dropped.
std::optional<ParsedStruct> parse_struct(std::string_view wgsl, std::string_view name) {
    // The space and brace belong to the search text, so a struct whose name merely begins with
    // `name` doesn't match.
    const std::string opening = "struct " + std::string(name) + " {";
    const std::size_t start = wgsl.find(opening);
    if (start == std::string_view::npos) return std::nullopt;
    // The struct ends at the first closing brace that starts a line, so kernels must write that
    // brace unindented.
    const std::size_t end = wgsl.find("\n}", start);
    std::string_view body = wgsl.substr(start + opening.size(), end - start - opening.size());
    ParsedStruct parsed{{}, 0};
    // Starting at 1 keeps the final rounding valid for a struct without fields, whose size stays
    // 0.
    std::size_t align = 1;
    while (!body.empty()) {
        const std::size_t newline = body.find('\n');
        std::string_view line = body.substr(0, newline);
        body = newline == std::string_view::npos ? std::string_view{} : body.substr(newline + 1);
        // The comment has to go before the trailing comma is looked for: in "total: u32, //
        // renamed" the comma is last only once the comment is cut. Without a comment, find returns
        // npos and the whole line is kept.
        line = line.substr(0, line.find("//"));
        const std::string field = trimmed(line);
        if (field.empty()) continue;
        const std::size_t colon = field.find(':');
        std::string type = trimmed(std::string_view(field).substr(colon + 1));
        if (type.ends_with(',')) type.pop_back();
        const TypeLayout layout = layout_of(type);
        // The field starts at the first multiple of its alignment at or after the previous field's
        // end. After a lone u32 the end is 4, so a vec4 goes to 16 and the end becomes 32.
        const std::size_t offset = round_up(parsed.size, layout.align);
        parsed.fields.push_back({trimmed(std::string_view(field).substr(0, colon)), type, offset});
        parsed.size = offset + layout.size;
        align = std::max(align, layout.align);
    }
    // WGSL pads a struct to a multiple of its largest field alignment: a vec4 followed by a u32
    // ends at 20 and has size 32.
    parsed.size = round_up(parsed.size, align);
    return parsed;
}

// The differences between the declaration and the struct `wgsl` writes, one line each.
std::vector<std::string> mismatches(const uniform::WgslStructView& record, std::string_view wgsl) {
    const std::optional<ParsedStruct> parsed = parse_struct(wgsl, record.name);
    if (!parsed) return {"no struct " + std::string(record.name)};
    std::vector<std::string> found;
    // A differing count doesn't stop the comparison. The loop below covers the fields both sides
    // have, so surplus fields show up only in this line.
    if (parsed->fields.size() != record.fields.size()) {
        found.push_back("field count " + std::to_string(parsed->fields.size()) + ", declared " +
                        std::to_string(record.fields.size()));
    }
    for (std::size_t i = 0; i < std::min(parsed->fields.size(), record.fields.size()); ++i) {
        const ParsedField& written = parsed->fields[i];
        const uniform::WgslField& declared = record.fields[i];
        // Fields are paired by position, not looked up by name, so one field missing in the middle
        // also makes the later pairs differ.
        if (written.name != declared.name || written.type != declared.type ||
            written.offset != declared.offset) {
            found.push_back(written.name + ": " + written.type + " at " +
                            std::to_string(written.offset) + ", declared " +
                            std::string(declared.name) + ": " + std::string(declared.type) +
                            " at " + std::to_string(declared.offset));
        }
    }
    // The binding holds the whole C++ record; WebGPU refuses one smaller than the WGSL struct.
    if (parsed->size > record.host_size) {
        found.push_back("WGSL size " + std::to_string(parsed->size) + " beyond the record's " +
                        std::to_string(record.host_size));
    }
    return found;
}

// The views own nothing, so the kernel text and the declarations they refer to must outlive the
// tests.
struct RecordCase {
    std::string_view kernel;
    uniform::WgslStructView record;
    std::string_view wgsl;
};

class UniformRecordWgsl : public ::testing::TestWithParam<RecordCase> {};

TEST_P(UniformRecordWgsl, KernelStructMatchesDeclaration) {
    const RecordCase& c = GetParam();
    // Comparing with an empty list, instead of testing for emptiness, makes a failure print every
    // difference found.
    EXPECT_EQ(mismatches(c.record, c.wgsl), std::vector<std::string>{});
}

// `kernel` becomes the test name's suffix, so gtest needs it unique and made of letters, digits
// and underscores. The kernel text and the record may each repeat: one QR kernel is checked
// against two records, and two solve kernels share one record.
INSTANTIATE_TEST_SUITE_P(
    Records, UniformRecordWgsl,
    ::testing::Values(
        RecordCase{"strided_meta", strided::kMetaWgsl, strided_meta_wgsl},
        RecordCase{"matrix_layout", linalg::kMatrixLayoutWgsl, matrix_layout_wgsl},
        RecordCase{"matrix_product_operands", linalg::detail::kBatchStridesWgsl,
                   matrix_product_operands_wgsl},
        RecordCase{"region_copy", region::kRegionCopyMetaWgsl, region_copy_wgsl},
        RecordCase{"spmm", sparse::kSpmmMetaWgsl, spmm_wgsl},
        RecordCase{"spmv", sparse::kSpmvMetaWgsl, spmv_wgsl},
        RecordCase{"axis_meta", reduction::kAxisReductionMetaWgsl, axis_meta_wgsl},
        RecordCase{"axis_scan_walk", reduction::kAxisScanMetaWgsl, axis_scan_walk_wgsl},
        RecordCase{"lu_gemm_update", decomposition::detail::kGemmMetaWgsl, lu_gemm_update_wgsl},
        RecordCase{"cholesky_syrk_update", decomposition::detail::kSyrkMetaWgsl,
                   cholesky_syrk_update_wgsl},
        RecordCase{"qr_householder_update", decomposition::detail::kHhMetaWgsl,
                   qr_householder_update_wgsl},
        RecordCase{"qr_householder_reflectors", decomposition::detail::kReflectorMetaWgsl,
                   qr_householder_update_wgsl},
        RecordCase{"lu_band_solve", decomposition::detail::kBlockSolveMetaWgsl, lu_band_solve_wgsl},
        RecordCase{"cholesky_panel_solve", decomposition::detail::kBlockSolveMetaWgsl,
                   cholesky_panel_solve_wgsl},
        RecordCase{"lu_row_exchange", decomposition::detail::kRowExchangeMetaWgsl,
                   lu_row_exchange_wgsl}),
    [](const auto& info) { return std::string(info.param.kernel); });

// The check sees a field whose offset moved (a vec4 after a lone u32 starts at 16, not 4), a
// renamed field and a missing struct.
TEST(UniformRecordWgslCheck, ReportsEachDifference) {
    // The declared offset 4 is deliberately wrong. The host size 32 equals the WGSL size of both
    // Probe texts below, so no size line joins the expected differences.
    constexpr uniform::WgslStruct record{"Probe", 32,
                                         std::array{uniform::WgslField{"count", "u32", 0},
                                                    uniform::WgslField{"offsets", "vec4<u32>", 4}}};
    EXPECT_EQ(
        mismatches(record, "struct Probe {\n    count: u32,\n    offsets: vec4<u32>,\n}\n"),
        std::vector<std::string>{"offsets: vec4<u32> at 16, declared offsets: vec4<u32> at 4"});
    // The misplaced `offsets` is reported here as well, so only the first entry, the renamed
    // field, is compared.
    EXPECT_EQ(mismatches(record,
                         "struct Probe {\n    total: u32, // renamed\n    offsets: vec4<u32>,\n}\n")
                  .front(),
              "total: u32 at 0, declared count: u32 at 0");
    EXPECT_EQ(mismatches(record, "struct Other {\n}\n"),
              std::vector<std::string>{"no struct Probe"});
}

// The narrowing refuses the first value out of its field's range, with the checked conversion's
// text or the terse one, as the error kind asked; fields before it keep their new values.
struct NarrowingCase {
    std::string_view name;
    uniform::Refusal refusal;
    std::int64_t stride;
    std::uint64_t offset;
    std::string_view message;  // empty: accepted
};

class Narrowing : public ::testing::TestWithParam<NarrowingCase> {};

TEST_P(Narrowing, NamesTheFirstValueOutOfRange) {
    const NarrowingCase& c = GetParam();
    // The targets start at 0 so that the 7 expected below can only come from the narrowing.
    std::uint32_t count = 0;
    std::int32_t stride = 0;
    std::uint32_t offset = 0;
    auto narrowed = uniform::narrow(
        {{&count, 7, "count"}, {&stride, c.stride, "stride"}, {&offset, c.offset, "offset"}},
        c.refusal);
    // Checked before the outcome is looked at, because `count` comes first in the list and is
    // written whether or not a later field is refused.
    EXPECT_EQ(count, 7U);
    if (c.message.empty()) {
        ASSERT_TRUE(narrowed);
        // The narrowed value is compared with the 64-bit input, so a value that wrapped on the way
        // would differ.
        EXPECT_EQ(stride, c.stride);
        EXPECT_EQ(offset, c.offset);
        return;
    }
    ASSERT_FALSE(narrowed);
    EXPECT_EQ(text_of(narrowed.error()), c.message);
}

// Both limits are held in 64 bits so that the cases can step one past them: kI32Min - 1 is
// -2147483649 and kU32Max + 1 is 4294967296, where 32-bit arithmetic would overflow or wrap to 0.
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// "limits" shows that both extreme values are accepted. "checked_stride" puts stride and offset
// out of range together and expects only stride in the message, which pins the order of checking.
// The other refusals have a single bad value, each just one past its limit, such as 1 << 31 =
// 2147483648 for an i32.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Narrowing,
    ::testing::Values(NarrowingCase{"limits", uniform::kChecked, kI32Min, kU32Max, ""},
                      NarrowingCase{"checked_stride", uniform::kChecked, kI32Min - 1, kU32Max + 1,
                                    "kernel dispatch failed: stride -2147483649 exceeds i32 range"},
                      NarrowingCase{"checked_offset", uniform::kChecked, -1, kU32Max + 1,
                                    "kernel dispatch failed: offset 4294967296 exceeds u32 range"},
                      NarrowingCase{"terse_offset", uniform::kTerse, 0, kU32Max + 1,
                                    "kernel dispatch failed: offset 4294967296 exceeds u32"},
                      NarrowingCase{"terse_stride", uniform::kTerse, std::int64_t{1} << 31, 0,
                                    "kernel dispatch failed: stride 2147483648 exceeds i32"},
                      NarrowingCase{"terse_transfer", uniform::kTerseTransfer, 0, kU32Max + 1,
                                    "device transfer failed: offset 4294967296 exceeds u32"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex_webgpu
