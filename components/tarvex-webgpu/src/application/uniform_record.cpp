// The narrowing of host values into uniform-record fields.
#include "tarvex_webgpu/application/uniform_record.hpp"

#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/planning.hpp"

namespace tarvex_webgpu::uniform {

namespace {

// The checked conversion's error, or the terse text in its place.
template <class Value>
std::unexpected<TarvexError> refuse(TarvexError checked, Refusal refusal, std::string_view name,
                                    Value value, std::string_view type) {
    // Without the terse flag the conversion's own error passes through untouched. Otherwise
    // refusal.make builds the error from a short text such as "stride 3000000000 exceeds i32".
    if (!refusal.terse) return std::unexpected(std::move(checked));
    return std::unexpected(refusal.make(base::cat(name, " ", value, " exceeds ", type)));
}

}  // namespace

// A non-null unsigned field selects the u32 path; otherwise the signed field must be set. The
// target is written only after the conversion succeeds.
Result<void> Narrowing::apply(Refusal refusal) const {
    if (unsigned_field_ != nullptr) {
        auto narrowed = tarvex_core::planning::to_u32(unsigned_value_, name_);
        if (!narrowed)
            return refuse(std::move(narrowed.error()), refusal, name_, unsigned_value_, "u32");
        *unsigned_field_ = *narrowed;
        return {};
    }
    auto narrowed = tarvex_core::planning::to_i32(signed_value_, name_);
    if (!narrowed) return refuse(std::move(narrowed.error()), refusal, name_, signed_value_, "i32");
    *signed_field_ = *narrowed;
    return {};
}

// Stops at the first row that does not fit, so the order of rows decides which error is reported.
// Earlier rows are already written by then, and a failed record must be dropped.
Result<void> narrow(std::span<const Narrowing> rows, Refusal refusal) {
    for (const Narrowing& row : rows) {
        TRY(row.apply(refusal));
    }
    return {};
}

}  // namespace tarvex_webgpu::uniform
