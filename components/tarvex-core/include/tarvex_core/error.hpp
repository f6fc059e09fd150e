// TarvexError: the closed error type of the GPU backend and the Python layer.
//
// Every variant but LengthMismatch carries one owned text; the Python layer raises each as
// RuntimeError with `to_string` of it. There is no debug form.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tarvex_core {

class TarvexError {
public:
    enum class Kind : std::uint8_t {
        NoAdapter,
        DeviceCreation,
        Allocation,
        LengthMismatch,
        Dispatch,
        InvalidConfiguration,
        Transfer,
    };

    static TarvexError no_adapter(std::string text) { return {Kind::NoAdapter, std::move(text)}; }
    static TarvexError device_creation(std::string text) {
        return {Kind::DeviceCreation, std::move(text)};
    }
    static TarvexError allocation(std::string text) { return {Kind::Allocation, std::move(text)}; }
    static TarvexError length_mismatch(std::uint64_t host, std::uint64_t device) {
        TarvexError e{Kind::LengthMismatch, {}};
        e.host_ = host;
        e.device_ = device;
        return e;
    }
    static TarvexError dispatch(std::string text) { return {Kind::Dispatch, std::move(text)}; }
    static TarvexError invalid_configuration(std::string text) {
        return {Kind::InvalidConfiguration, std::move(text)};
    }
    static TarvexError transfer(std::string text) { return {Kind::Transfer, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The variant's own text (empty for LengthMismatch).
    const std::string& text() const { return text_; }
    std::uint64_t host() const { return host_; }
    std::uint64_t device() const { return device_; }

    friend bool operator==(const TarvexError&, const TarvexError&) = default;

private:
    TarvexError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::uint64_t host_ = 0;
    std::uint64_t device_ = 0;
};

template <class T>
using Result = std::expected<T, TarvexError>;

inline std::unexpected<TarvexError> dispatch_error(std::string text) {
    return std::unexpected(TarvexError::dispatch(std::move(text)));
}

// The display text: "kernel dispatch failed: ...", "host length 3 does not match device
// buffer length 4", and so on.
std::string to_string(const TarvexError& error);

}  // namespace tarvex_core
