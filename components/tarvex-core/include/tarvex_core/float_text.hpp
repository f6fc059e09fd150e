// The plain decimal text of a float32 in messages: the shortest digits that read back to the
// same float32, never with an exponent ("-3", "0.0000000001",
// "340282350000000000000000000000000000000"), and "NaN", "inf", "-inf" for the non-finite values.
#pragma once

#include <string>

namespace tarvex_core {

std::string float_text(float value);

}  // namespace tarvex_core
