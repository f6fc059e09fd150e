// What every kernel's uniform record shares: the narrowing of host values into its 32-bit fields,
// and the declaration of its WGSL struct.
//
// Narrowing is one table per record: each row names a field, the host value it takes and the
// name a refusal reports, checked in the table's order so the first value out of range is the
// one named.
//
// Each record's WGSL struct is declared once, next to the C++ record, as a table of its fields
// (name, WGSL type, byte offset in the C++ record); the struct written in the kernel's .wgsl is
// checked against that table field by field by the tests, and the C++ offsets come from
// `offsetof`, so a field moved on either side is caught.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "tarvex_core/error.hpp"

namespace tarvex_webgpu::uniform {

using tarvex_core::Result;
using tarvex_core::TarvexError;

// How a value beyond its field's range is refused: with the checked conversion's Dispatch text
// "<name> <value> exceeds u32 range" (or "i32 range"), or with the terse "<name> <value> exceeds
// u32" (or "i32") that the factorization and region records give, as an error made by `make`.
struct Refusal {
    bool terse = false;
    TarvexError (*make)(std::string) = &TarvexError::dispatch;
};
inline constexpr Refusal kChecked{};
inline constexpr Refusal kTerse{true, &TarvexError::dispatch};
inline constexpr Refusal kTerseTransfer{true, &TarvexError::transfer};

// One row of a narrowing table: the field, the host value it takes, the name a refusal reports.
class Narrowing {
public:
    Narrowing(std::uint32_t* field, std::uint64_t value, std::string_view name)
        : unsigned_field_(field), unsigned_value_(value), name_(name) {}
    Narrowing(std::int32_t* field, std::int64_t value, std::string_view name)
        : signed_field_(field), signed_value_(value), name_(name) {}

    // Stores the value, or refuses it as `refusal` says and leaves the field as it was.
    Result<void> apply(Refusal refusal) const;

private:
    std::uint32_t* unsigned_field_ = nullptr;  // exactly one of the two fields is set
    std::int32_t* signed_field_ = nullptr;
    std::uint64_t unsigned_value_ = 0;
    std::int64_t signed_value_ = 0;
    std::string_view name_;
};

// Applies each row in order; the first refusal stops it (earlier fields keep their values).
Result<void> narrow(std::span<const Narrowing> rows, Refusal refusal = kChecked);
inline Result<void> narrow(std::initializer_list<Narrowing> rows, Refusal refusal = kChecked) {
    return narrow(std::span<const Narrowing>(rows.begin(), rows.size()), refusal);
}

// One field of a record's WGSL struct: its name and WGSL type as the kernel spells them, and the
// byte offset of its data in the C++ record (the WGSL offset it must have).
struct WgslField {
    std::string_view name;
    std::string_view type;
    std::size_t offset;
};

// The WGSL struct `name` of a C++ record of `host_size` bytes.
template <std::size_t N>
struct WgslStruct {
    std::string_view name;
    std::size_t host_size;
    std::array<WgslField, N> fields;
};

// The same without its field count, for lists of records.
struct WgslStructView {
    std::string_view name;
    std::size_t host_size;
    std::span<const WgslField> fields;

    template <std::size_t N>
    constexpr WgslStructView(const WgslStruct<N>& record)  // NOLINT: a view of any field count
        : name(record.name), host_size(record.host_size), fields(record.fields) {}
};

}  // namespace tarvex_webgpu::uniform
