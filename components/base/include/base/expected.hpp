// Propagating errors: the one idiom for "take the value or return the error".
//
//     auto shape = TRY(pad_shape(layout.shape));      // the value, or return the error
//     TRY(validate(operand));                         // a std::expected<void, E>
//     auto len = TRY_MAP(layout.len(), to_device_error);   // convert the error first
//
// Each form evaluates its operand once. On failure the enclosing function (or lambda) returns
// std::unexpected(error), so it must return a std::expected whose error type can be built from
// it. A temporary's value and error are moved out; an lvalue's are copied, so it stays intact.
// The forms are GNU statement expressions, which every compiler this tree supports accepts.
#pragma once

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

namespace base::detail {

template <class Result>
decltype(auto) value_of(Result&& result) {
    if constexpr (std::is_void_v<typename std::remove_cvref_t<Result>::value_type>) {
        return;
    } else {
        return *std::forward<Result>(result);
    }
}

}  // namespace base::detail

#define TRY(...) TRY_MAP((__VA_ARGS__), std::identity{})

#define TRY_MAP(expression, convert)                                                            \
    ({                                                                                          \
        auto&& base_try_result_ = (expression);                                                 \
        if (!base_try_result_) [[unlikely]]                                                     \
            return std::unexpected(                                                             \
                (convert)(std::forward<decltype(base_try_result_)>(base_try_result_).error())); \
        ::base::detail::value_of(std::forward<decltype(base_try_result_)>(base_try_result_));   \
    })
