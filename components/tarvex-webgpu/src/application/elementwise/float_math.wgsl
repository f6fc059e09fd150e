// Float32 log, exp, sin and cos with C's special values and a few ulp of accuracy over the whole
// float32 range, for the element-wise kernels, and the helpers float_power.wgsl builds on. The
// device built-ins are kept where they are already that accurate; elsewhere they flush
// subnormals (log's arguments, exp's results) or reduce trigonometric arguments with too few bits
// of pi. Special values are told apart by their bits: a shader compiler may assume there is no
// NaN and fold comparisons, and WGSL has no inf or NaN literal, so those come from bit patterns
// held in private variables (loads are not folded).

var<private> tarvex_inf_bits: u32 = 0x7F800000u;
var<private> tarvex_nan_bits: u32 = 0x7FC00000u;

fn tarvex_magnitude_bits(x: f32) -> u32 {
    return bitcast<u32>(x) & 0x7FFFFFFFu;
}

fn tarvex_is_nan(x: f32) -> bool {
    return tarvex_magnitude_bits(x) > 0x7F800000u;
}

// 2^k for k in [-126, 127], built from its bits.
fn tarvex_pow2(k: i32) -> f32 {
    return bitcast<f32>(u32(k + 127) << 23u);
}

// x = m * 2^e with m in [1, 2), for positive finite x. A subnormal is normalised with integer
// shifts: a unit that flushes subnormal operands would read it as zero.
struct TarvexSplit {
    m: f32,
    e: i32,
}

fn tarvex_split(x: f32) -> TarvexSplit {
    var bits = bitcast<u32>(x);
    var e = i32(bits >> 23u) - 127;
    if ((bits >> 23u) == 0u) {
        let shift = countLeadingZeros(bits) - 8u;
        bits = bits << shift;
        e = -126 - i32(shift);
    }
    return TarvexSplit(bitcast<f32>((bits & 0x007FFFFFu) | 0x3F800000u), e);
}

// ---- log ------------------------------------------------------------------------------------

// ln x for positive finite x as ln(1 + f) + e ln 2, with m = 1 + f in [sqrt(1/2), sqrt(2)] and
// ln 2 in two parts (the first times e is exact).
fn tarvex_log_series(x: f32) -> f32 {
    let split = tarvex_split(x);
    var m = split.m;
    var e = f32(split.e);
    if (m > 1.41421356) {
        m = m * 0.5;
        e = e + 1.0;
    }
    let f = m - 1.0;
    let z = f * f;
    var p = 7.0376836292e-2;
    p = p * f - 1.1514610310e-1;
    p = p * f + 1.1676998740e-1;
    p = p * f - 1.2420140846e-1;
    p = p * f + 1.4249322787e-1;
    p = p * f - 1.6668057665e-1;
    p = p * f + 2.0000714765e-1;
    p = p * f - 2.4999993993e-1;
    p = p * f + 3.3333331174e-1;
    var y = p * f * z;
    y = y - 2.12194440e-4 * e;
    y = y - 0.5 * z;
    return (f + y) + 0.693359375 * e;
}

// The built-in log loses its relative accuracy as ln x nears 0 (x in [1/2, 2)) and flushes
// subnormal arguments; everywhere else (zero, negative, infinite and NaN included) it is kept.
fn tarvex_log(x: f32) -> f32 {
    let bits = bitcast<u32>(x);
    let near_one = bits >= 0x3F000000u && bits < 0x40000000u;
    let subnormal = bits != 0u && bits < 0x00800000u;
    if (near_one || subnormal) {
        return tarvex_log_series(x);
    }
    return log(x);
}

// ---- exp ------------------------------------------------------------------------------------

// e^x for x not NaN as 2^k e^r, r = x - k ln 2 in [-ln 2 / 2, ln 2 / 2]; 2^k is applied in two
// exact halves so that 2^128 (results near overflow) and 2^-150 (subnormal results) need no
// unrepresentable power, and a subnormal result is rounded once.
fn tarvex_exp_series(x: f32) -> f32 {
    let c = clamp(x, -104.0, 89.0);
    let k = floor(c * 1.44269504089 + 0.5);
    var r = c - k * 0.693359375;
    r = r + k * 2.12194440e-4;
    var p = 1.9875691500e-4;
    p = p * r + 1.3981999507e-3;
    p = p * r + 8.3334519073e-3;
    p = p * r + 4.1665795894e-2;
    p = p * r + 1.6666665459e-1;
    p = p * r + 5.0000001201e-1;
    let e = p * (r * r) + r + 1.0;
    let ki = i32(k);
    let half = ki / 2;
    return e * tarvex_pow2(half) * tarvex_pow2(ki - half);
}

// The built-in exp is within 3 ulp for |x| <= 1/2 (and NaN passes through it); beyond, its error
// grows with |x| and its subnormal results flush to zero.
fn tarvex_exp(x: f32) -> f32 {
    let magnitude = tarvex_magnitude_bits(x);
    if (magnitude <= 0x3F000000u || magnitude > 0x7F800000u) {
        return exp(x);
    }
    return tarvex_exp_series(x);
}

// ---- sin and cos ----------------------------------------------------------------------------

// The bits of 2/pi, 32 to a word, after one word of zeros: the reduction below reads a window of
// 96 bits starting at a bit index that is negative for the smaller arguments.
var<private> tarvex_two_over_pi: array<u32, 8> = array<u32, 8>(
    0x00000000u, 0xA2F9836Eu, 0x4E441529u, 0xFC2757D1u, 0xF534DDC0u, 0xDB629599u, 0x3C439041u, 0xFE5163ABu);

// (a * b) as (low word, high word).
fn tarvex_mul_wide(a: u32, b: u32) -> vec2<u32> {
    let a0 = a & 0xFFFFu;
    let a1 = a >> 16u;
    let b0 = b & 0xFFFFu;
    let b1 = b >> 16u;
    let p00 = a0 * b0;
    let p01 = a0 * b1;
    let p10 = a1 * b0;
    let mid = (p00 >> 16u) + (p01 & 0xFFFFu) + (p10 & 0xFFFFu);
    let low = (p00 & 0xFFFFu) | (mid << 16u);
    let high = a1 * b1 + (p01 >> 16u) + (p10 >> 16u) + (mid >> 16u);
    return vec2<u32>(low, high);
}

fn tarvex_carry(sum: u32, addend: u32) -> u32 {
    return select(0u, 1u, sum < addend);
}

// |x| = (4n + q) pi/2 + r with r = hi + lo in [-pi/4, pi/4]: the Payne-Hanek reduction, exact
// integer arithmetic on the 24-bit significand and the bits of 2/pi, for |x| >= 2^-7.
struct TarvexReduced {
    q: u32,
    hi: f32,
    lo: f32,
}

fn tarvex_window(index: u32, shift: u32) -> u32 {
    let first = tarvex_two_over_pi[index];
    if (shift == 0u) {
        return first;
    }
    return (first << shift) | (tarvex_two_over_pi[index + 1u] >> (32u - shift));
}

fn tarvex_reduce(ax: f32) -> TarvexReduced {
    let bits = bitcast<u32>(ax);
    let significand = (bits & 0x007FFFFFu) | 0x00800000u;
    // |x| = significand 2^E with E = exponent - 150; the bits of 2/pi before bit E - 1 only add
    // multiples of 4 to |x| 2/pi. In the padded table that bit is at index E + 30.
    let start = (bits >> 23u) - 120u;
    let word = start >> 5u;
    let shift = start & 31u;
    let p0 = tarvex_mul_wide(significand, tarvex_window(word, shift));
    let p1 = tarvex_mul_wide(significand, tarvex_window(word + 1u, shift));
    let p2 = tarvex_mul_wide(significand, tarvex_window(word + 2u, shift));
    // |x| 2/pi = product 2^-94: bits 94-95 are the quadrant, bits 32-93 the fraction (the low
    // word carries the truncation of 2/pi and is dropped).
    let r1 = p2.y + p1.x;
    let r2 = p1.y + p0.x + tarvex_carry(r1, p1.x);
    var q = r2 >> 30u;
    var high = r2 & 0x3FFFFFFFu;
    var low = r1;
    var negative = false;
    if (high >= 0x20000000u) {  // fraction >= 1/2: the next quadrant, at a negative distance
        q = q + 1u;
        negative = true;
        low = ~low + 1u;
        high = (~high + select(0u, 1u, low == 0u)) & 0x3FFFFFFFu;
    }
    // Normalise the fraction f = (high:low) 2^-64 so that bit 63 is set: f = (high:low) 2^-(64+n).
    high = (high << 2u) | (low >> 30u);
    low = low << 2u;
    var n = 0u;
    if (high == 0u) {
        high = low;
        low = 0u;
        n = 32u;
    }
    let lead = countLeadingZeros(high);
    if (lead != 0u && lead < 32u) {
        high = (high << lead) | (low >> (32u - lead));
        low = low << lead;
    }
    n = n + lead;
    // r = f pi/2 with pi/2 = 0x6487ED51_10B4611A 2^-62: the top 64 bits of the 128-bit product.
    let a = tarvex_mul_wide(high, 0x6487ED51u);
    let b = tarvex_mul_wide(high, 0x10B4611Au);
    let c = tarvex_mul_wide(low, 0x6487ED51u);
    let d = tarvex_mul_wide(low, 0x10B4611Au);
    var mid = b.x + c.x;
    var mid_carry = tarvex_carry(mid, c.x);
    mid = mid + d.y;
    mid_carry = mid_carry + tarvex_carry(mid, d.y);
    var product_low = a.x + b.y;
    var top_carry = tarvex_carry(product_low, b.y);
    product_low = product_low + c.y;
    top_carry = top_carry + tarvex_carry(product_low, c.y);
    product_low = product_low + mid_carry;
    top_carry = top_carry + tarvex_carry(product_low, mid_carry);
    var product_high = a.y + top_carry;
    // r = (product_high:product_low) 2^-(n+62), below 2^63; normalise to bit 63 once more.
    let top = countLeadingZeros(product_high);
    product_high = (product_high << top) | (product_low >> (32u - top));
    product_low = product_low << top;
    let exponent = 1 - i32(n) - i32(top);
    let head = bitcast<f32>((u32(exponent + 127) << 23u) | ((product_high >> 8u) & 0x007FFFFFu));
    let tail_bits = ((product_high & 0xFFu) << 16u) | (product_low >> 16u);
    let tail = f32(tail_bits) * tarvex_pow2(exponent - 47);
    if (negative) {
        return TarvexReduced(q, -head, -tail);
    }
    return TarvexReduced(q, head, tail);
}

// sin x for quarter = 0, cos x for quarter = 1, through the reduction: sin and cos of the
// reduced argument are the built-ins (accurate on [-pi/4, pi/4]) plus the first-order term of
// the low part.
fn tarvex_sin_quarter(x: f32, quarter: u32) -> f32 {
    let reduced = tarvex_reduce(abs(x));
    let s = sin(reduced.hi) + reduced.lo * cos(reduced.hi);
    let c = cos(reduced.hi) - reduced.lo * sin(reduced.hi);
    let q = reduced.q + quarter + select(0u, 2u, quarter == 0u && x < 0.0);  // sin is odd, cos even
    let value = select(s, c, (q & 1u) == 1u);
    return select(value, -value, (q & 2u) == 2u);
}

// The built-ins are within 2 ulp for |x| below the threshold (and pass inf and NaN on as NaN);
// above it they reduce with a short pi and lose every bit near a multiple of pi/2.
const tarvex_trig_threshold: u32 = 0x40490FDBu;  // pi

fn tarvex_reduces(x: f32) -> bool {
    let magnitude = tarvex_magnitude_bits(x);
    return magnitude > tarvex_trig_threshold && magnitude < 0x7F800000u;
}

fn tarvex_sin(x: f32) -> f32 {
    if (tarvex_reduces(x)) {
        return tarvex_sin_quarter(x, 0u);
    }
    return sin(x);
}

fn tarvex_cos(x: f32) -> f32 {
    if (tarvex_reduces(x)) {
        return tarvex_sin_quarter(x, 1u);
    }
    return cos(x);
}
