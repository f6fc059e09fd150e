// The ending of "tarvex-norm-l2-final": invocation 0 writes sqrt of the plain sum of squares;
// where that sum overflowed (+inf) or fell below 2^-100 (where squares below float32's normal
// range could have lost more than an ulp of it), the workgroup recomputes the norm from x scaled by
// a power of two that brings its largest magnitude into [1, 2), and writes that over it. A NaN
// anywhere makes the plain sum NaN, which is kept; an infinite element gives +inf either way.
{{x_source}}
var<workgroup> plain_total: f32;
var<workgroup> largest_of: array<u32, {{holders}}>;
var<workgroup> scaled_sum_of: array<f32, {{holders}}>;

fn plain_norm(total: f32) -> f32 {
    plain_total = total;
    return sqrt(total);
}

fn needs_scaling(total: f32) -> bool {
    let bits = bitcast<u32>(total);
    return bits == 0x7f800000u || bits < 0x0d800000u;
}

// The exponent of the leading bit of a finite magnitude's bits (of 1 for 0). A subnormal's bits
// m are m * 2^-149, with m exact as a normal float32: read so, it counts even on devices that
// flush subnormals to zero.
fn exponent_of(magnitude: u32) -> i32 {
    if (magnitude < 0x00800000u) {
        return i32(bitcast<u32>(f32(max(magnitude, 1u))) >> 23u) - 127 - 149;
    }
    return i32(magnitude >> 23u) - 127;
}

// |x| * 2^k from its bits: exact where the result is a normal float32, else 0 (such a square is
// below 2^-252 of the largest one's).
fn scaled_magnitude(bits: u32, k: i32) -> f32 {
    var magnitude = bits & 0x7fffffffu;
    var shift = k;
    if (magnitude < 0x00800000u) {
        magnitude = bitcast<u32>(f32(magnitude));
        shift = k - 149;
    }
    let exponent = i32(magnitude >> 23u) + shift;
    return select(0.0, bitcast<f32>((u32(max(exponent, 1)) << 23u) | (magnitude & 0x007fffffu)),
                  exponent >= 1);
}

// value * 2^k for a value in [1, 2^17): exact into the normal range, rounded once below it.
fn times_power_of_two(value: f32, k: i32) -> f32 {
    if (k >= -126) {
        return value * bitcast<f32>(u32(k + 127) << 23u);
    }
    return (value * bitcast<f32>(u32(k + 64 + 127) << 23u)) * bitcast<f32>(u32(127 - 64) << 23u);
}

// The largest magnitude's bits; NaN's bits exceed every other.
fn largest_magnitude(t: u32, n: u32) -> u32 {
    var largest = 0u;
    for (var base = 0u; base < n; base = base + {{holders}}u) {
        if (base + t < n) {
            largest = max(largest, bitcast<u32>(x_at(base + t)) & 0x7fffffffu);
        }
    }
    largest_of[t] = largest;
    workgroupBarrier();
    var top = 0u;
    for (var j = 0u; j < {{holders}}u; j = j + 1u) {
        top = max(top, largest_of[j]);
    }
    return top;
}

// Invocation t's sum of the scaled squares of elements t, t + {{holders}}, ..., in blocks
// combined pairwise.
fn scaled_sum_of_squares(t: u32, n: u32, k: i32) -> f32 {
    var chain_0 = 0.0;
{{declare_stack}}
    var step = 0u;
    for (var base = 0u; base < n; base = base + {{holders}}u) {
        if (base + t < n) {
            let scaled = scaled_magnitude(bitcast<u32>(x_at(base + t)), k);
            chain_0 = chain_0 + scaled * scaled;
            step = step + 1u;
            if ((step & {{block_mask}}u) == 0u) {
{{push_block}}
            }
        }
    }
    let lane_total = chain_0;
{{collapse}}
    return invocation_total;
}

fn scaled_norm_if_needed(t: u32) {
    if (!needs_scaling(workgroupUniformLoad(&plain_total))) {
        return;
    }
    let n = x_length();
    let top = largest_magnitude(t, n);
    let k = exponent_of(min(top, 0x7f7fffffu));
    scaled_sum_of[t] = scaled_sum_of_squares(t, n, -k);
    workgroupBarrier();
    if (t == 0u) {
{{sum_tree}}
        var norm = times_power_of_two(sqrt(block_total), k);
        if (top == 0u) {
            norm = 0.0;
        }
        if (top >= 0x7f800000u) {
            norm = bitcast<f32>(top);
        }
        output[0] = norm;
    }
}
