// "tarvex-norm-l2-squares", the source of the norm's block pass: the squares of x, 0 past its end.
{{x_source}}
fn source_length() -> u32 {
    return x_length();
}

// The select also keeps the square apart from the sum it enters: fed straight into an addition,
// the device's compiler fuses the two into one rounding (a * a + c as fma).
fn element_or_identity(i: u32, n: u32) -> f32 {
    let value = x_at(min(i, n - 1u));
    return select(0.0, value * value, i < n);
}
