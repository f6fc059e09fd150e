// Float32 x^y with C's special values, for the power kernels; it builds on float_math.wgsl. The
// result is within 1 ulp, and correctly rounded unless the exact power lies within about 2^-45
// (relative) of a point halfway between two float32s.
// The built-in pow is exp2(y log2 x) in float32 and tens of ulp off, so y log2 x is carried as a
// double-float (an unevaluated sum hi + lo of float32s, about 48 bits) from exact float32 pieces:
// sums and products whose rounding errors are recovered exactly (two-sum, Dekker's product), an
// exact integer argument reduction and two small tables. WGSL has no f64, and fma is not fused on
// every device, so neither is used.

// ---- double-float arithmetic ----------------------------------------------------------------

// x unchanged, but out of the shader compiler's sight: its algebraic rewrites ((a + b) - a to b)
// would erase the rounding errors that the steps below recover. tarvex_hidden_zero is always 0
// but the rewrites do not know it: tarvex_pow_positive sets it from its argument as
// countLeadingZeros(bits | 1) >> 5, once per element.
var<private> tarvex_hidden_zero: u32;

fn tarvex_keep(x: f32) -> f32 {
    return bitcast<f32>(bitcast<u32>(x) | tarvex_hidden_zero);
}

// a + b = sum.x + sum.y exactly.
fn tarvex_two_sum(a: f32, b: f32) -> vec2<f32> {
    let s = tarvex_keep(a + b);
    let b_part = tarvex_keep(s - a);
    return vec2<f32>(s, (a - (s - b_part)) + (b - b_part));
}

// The same for |a| >= |b| (or a = 0), in fewer steps.
fn tarvex_ordered_two_sum(a: f32, b: f32) -> vec2<f32> {
    let s = tarvex_keep(a + b);
    return vec2<f32>(s, b - (s - a));
}

// a = hi + lo with 12 significant bits in each, so that products of halves are exact: hi is a
// with the low 12 bits of its significand cleared.
fn tarvex_halves(a: f32) -> vec2<f32> {
    let hi = bitcast<f32>(bitcast<u32>(a) & 0xFFFFF000u);
    return vec2<f32>(hi, a - hi);
}

// a b = product.x + product.y exactly, given the halves of a and b.
fn tarvex_two_product_of(a: f32, a_halves: vec2<f32>, b: f32, b_halves: vec2<f32>) -> vec2<f32> {
    let p = a * b;
    let error = ((a_halves.x * b_halves.x - p) + a_halves.x * b_halves.y + a_halves.y * b_halves.x) +
                a_halves.y * b_halves.y;
    return vec2<f32>(p, error);
}

fn tarvex_two_product(a: f32, b: f32) -> vec2<f32> {
    return tarvex_two_product_of(a, tarvex_halves(a), b, tarvex_halves(b));
}

// (a.x + a.y) (b.x + b.y) as a double-float whose low part may reach an ulp of its high part.
fn tarvex_scaled(a: vec2<f32>, b: vec2<f32>) -> vec2<f32> {
    let head = tarvex_two_product(a.x, b.x);
    return vec2<f32>(head.x, head.y + (a.x * b.y + a.y * b.x));
}

// ---- log2 -----------------------------------------------------------------------------------

// log2(64 / i) for i = 45..91, as double-floats.
var<private> tarvex_log2_of_index: array<vec2<f32>, 47> = array<vec2<f32>, 47>(
    vec2<f32>(0.5081468820571899, 2.161313616966254e-08), vec2<f32>(0.476438045501709, -1.5587218182844254e-09),
    vec2<f32>(0.44541114568710327, 2.635259344074825e-09), vec2<f32>(0.41503751277923584, -1.3500391915499677e-08),
    vec2<f32>(0.38529014587402344, 1.0010768214385735e-08), vec2<f32>(0.3561438024044037, 7.820871950059427e-09),
    vec2<f32>(0.3275746703147888, -1.2286283990192715e-08), vec2<f32>(0.2995602786540985, 3.2048093068226535e-09),
    vec2<f32>(0.27207955718040466, -1.1743604311220679e-08), vec2<f32>(0.24511249363422394, 4.202307390954729e-09),
    vec2<f32>(0.2186402827501297, 3.725210584448746e-09), vec2<f32>(0.19264507293701172, 5.005384107192867e-09),
    vec2<f32>(0.16710998117923737, 4.6560209021606624e-09), vec2<f32>(0.14201900362968445, 1.2427434636919088e-09),
    vec2<f32>(0.11735694855451584, 2.083642813843767e-09), vec2<f32>(0.09310940653085709, -2.13937556559074e-09),
    vec2<f32>(0.06926266103982925, 1.3972845103182863e-09), vec2<f32>(0.04580368846654892, 1.1465758342765753e-09),
    vec2<f32>(0.022720076143741608, 3.5634184492039367e-10), vec2<f32>(0.0, 0.0),
    vec2<f32>(-0.02236781269311905, -3.353353705826123e-10), vec2<f32>(-0.0443941205739975, 1.215544109811617e-09),
    vec2<f32>(-0.0660891905426979, 8.492544167904015e-11), vec2<f32>(-0.08746284246444702, 1.2141075922400546e-09),
    vec2<f32>(-0.10852445662021637, -1.5795266483653592e-10), vec2<f32>(-0.12928301095962524, -5.9853411116250754e-09),
    vec2<f32>(-0.1497471183538437, -1.1508383135350186e-09), vec2<f32>(-0.1699250042438507, 2.8015383346513545e-09),
    vec2<f32>(-0.18982456624507904, 7.365061893693792e-09), vec2<f32>(-0.20945335924625397, -6.382695705298147e-09),
    vec2<f32>(-0.22881868481636047, -5.679520409529459e-09), vec2<f32>(-0.24792751669883728, 3.2552516238126827e-09),
    vec2<f32>(-0.2667865455150604, 4.8201593827457145e-09), vec2<f32>(-0.28540220856666565, -1.0295583052766233e-08),
    vec2<f32>(-0.303780734539032, -1.3638071116872652e-08), vec2<f32>(-0.32192808389663696, -1.0990725662907153e-08),
    vec2<f32>(-0.3398500084877014, 5.603076669302709e-09), vec2<f32>(-0.3575519919395447, -1.2678539107469078e-08),
    vec2<f32>(-0.3750394284725189, -2.8744058244711823e-09), vec2<f32>(-0.39231741428375244, -8.495008252396019e-09),
    vec2<f32>(-0.409390926361084, -9.77661773760019e-09), vec2<f32>(-0.42626476287841797, 8.176320065444997e-09),
    vec2<f32>(-0.4429434835910797, -1.2257648229763163e-08), vec2<f32>(-0.45943161845207214, -1.8522505751406015e-10),
    vec2<f32>(-0.4757334291934967, -1.7729011592138022e-09), vec2<f32>(-0.49185308814048767, -8.189187106211193e-09),
    vec2<f32>(-0.5077946186065674, -2.1592128973679792e-08));

// ln(1 + r) for |r| <= 2^-6.5 as a double-float: r - r^2/2 exactly, and r^3 (1/3 - r/4 + ...)
// with r^3 and its leading coefficient exact enough for the sum to hold about 2^-48.
fn tarvex_ln_1p(r: f32) -> vec2<f32> {
    let r_halves = tarvex_halves(r);
    let square = tarvex_two_product_of(r, r_halves, r, r_halves);
    let cube = tarvex_two_product_of(r, r_halves, square.x, tarvex_halves(square.x));
    let tail = r * (-0.25 + r * (0.2 + r * (-0.16666667 + r * 0.14285715)));
    // 1/3 = 0.3333333432674408 - 9.934107758624577e-9
    let third = tarvex_two_product(cube.x, 0.3333333432674408);
    let third_lo = third.y + cube.x * (tail - 9.934107758624577e-9) +
                   (cube.y + r * square.y) * 0.3333333432674408;
    let head = tarvex_ordered_two_sum(r, -0.5 * square.x);
    let sum = tarvex_ordered_two_sum(head.x, third.x);
    return vec2<f32>(sum.x, sum.y + head.y - 0.5 * square.y + third_lo);
}

// log2 a for finite a > 0 as a double-float: a = 2^e m with m in (sqrt(1/2), sqrt(2)] and
// m = c (1 + r), where 1/c = i/64 for the integer i nearest 64/m. With M = m 2^24 an integer
// (`significand`), r = (M i - 2^30) 2^-30 is exact in integer arithmetic and |r| <= 2^-6.5;
// log2 c is tabled.
fn tarvex_log2_double(a: f32) -> vec2<f32> {
    let split = tarvex_split(a);
    var significand = (bitcast<u32>(split.m) & 0x007FFFFFu) | 0x00800000u;  // m 2^23
    var e = split.e;
    if (significand > 0x00B504F3u) {
        e = e + 1;  // m / 2 = significand 2^-24
    } else {
        significand = significand << 1u;
    }
    let index = u32(round(64.0 / (f32(significand) * 5.9604644775390625e-8)));  // 2^-24
    let r = f32(i32(significand * index - 0x40000000u)) * 9.313225746154785e-10;  // 2^-30
    // log2(1 + r) = ln(1 + r) / ln 2, 1 / ln 2 = 1.4426950216293335 + 1.925963033500011e-8
    let ln = tarvex_ln_1p(r);
    let fraction = tarvex_scaled(ln, vec2<f32>(1.4426950216293335, 1.925963033500011e-8));
    let c = tarvex_log2_of_index[index - 45u];
    let sum = tarvex_ordered_two_sum(c.x, fraction.x);  // |log2(1 + r)| < |log2 c| or c = 1
    let whole = tarvex_ordered_two_sum(f32(e), sum.x);
    return vec2<f32>(whole.x, whole.y + sum.y + c.y + fraction.y);
}

// ---- exp2 -----------------------------------------------------------------------------------

// 2^(i/32) for i = 0..31, as double-floats.
var<private> tarvex_exp2_of_step: array<vec2<f32>, 32> = array<vec2<f32>, 32>(
    vec2<f32>(1.0, 0.0), vec2<f32>(1.0218971967697144, -4.811559861650494e-08),
    vec2<f32>(1.0442737340927124, 4.8334701574503924e-08), vec2<f32>(1.0671404600143433, -5.9337519786595294e-08),
    vec2<f32>(1.0905077457427979, -1.3077539939843064e-08), vec2<f32>(1.114386796951294, -5.435540018083884e-08),
    vec2<f32>(1.1387885808944702, 5.386222312608879e-08), vec2<f32>(1.1637248992919922, -4.051441493402308e-08),
    vec2<f32>(1.1892070770263672, 3.797635272917432e-08), vec2<f32>(1.215247392654419, -3.267394887984665e-08),
    vec2<f32>(1.2418577671051025, 4.496838101886169e-08), vec2<f32>(1.2690509557724, 1.419333317542737e-09),
    vec2<f32>(1.2968395948410034, -4.018999533172973e-08), vec2<f32>(1.3252366781234741, -3.496373324196611e-08),
    vec2<f32>(1.3542555570602417, -1.0123349269974824e-08), vec2<f32>(1.3839099407196045, -5.875577357983275e-08),
    vec2<f32>(1.4142135381698608, 2.4203234971764687e-08), vec2<f32>(1.4451807737350464, 3.324199937537742e-08),
    vec2<f32>(1.4768261909484863, -4.500898853621038e-08), vec2<f32>(1.5091644525527954, -2.4959373234878512e-08),
    vec2<f32>(1.5422108173370361, 8.070904833346049e-09), vec2<f32>(1.5759809017181396, -5.661025426206834e-08),
    vec2<f32>(1.610490322113037, 9.836217174097328e-09), vec2<f32>(1.6457555294036865, -5.124972091152813e-08),
    vec2<f32>(1.6817928552627563, -2.4755326677450284e-08), vec2<f32>(1.7186193466186523, -4.8496175963919086e-08),
    vec2<f32>(1.7562521696090698, -9.235770370707996e-09), vec2<f32>(1.7947090864181519, -1.141504490931311e-08),
    vec2<f32>(1.8340080976486206, -1.1239277952768134e-08), vec2<f32>(1.8741676807403564, -4.663005626071026e-08),
    vec2<f32>(1.9152065515518188, 9.845328108326612e-09), vec2<f32>(1.9571441411972046, -1.7021804410433106e-08));

// 2^t for a double-float t with |t.x| < 2^18, as a double-float hi + lo in [2^-1/64, 2) and the
// power of two n that scales it: t = n + i/32 + f with |f| <= 1/64, 2^(i/32) tabled and
// 2^f = e^z, z = f ln 2, from its series.
struct TarvexScaled {
    value: vec2<f32>,
    n: i32,
}

fn tarvex_exp2_double(t: vec2<f32>) -> TarvexScaled {
    let k = round(t.x * 32.0);
    let f = tarvex_two_sum(t.x - k * 0.03125, t.y);  // t.x - k/32 is exact
    // ln 2 = 0.6931471824645996 - 1.9046542121259336e-9
    let z = tarvex_scaled(f, vec2<f32>(0.6931471824645996, -1.9046542121259336e-9));
    let square = tarvex_two_product(z.x, z.x);
    let rest = z.x * square.x * (0.16666667 + z.x * (0.041666668 + z.x * 0.008333334));
    let head = tarvex_ordered_two_sum(z.x, 0.5 * square.x);  // e^z - 1 = z + z^2/2 + z^3 (...)
    let expm1 = vec2<f32>(head.x, head.y + z.y + 0.5 * (square.y + 2.0 * z.x * z.y) + rest);
    let step = tarvex_exp2_of_step[i32(k) & 31];
    let product = tarvex_scaled(expm1, step);
    let sum = tarvex_ordered_two_sum(step.x, product.x);
    return TarvexScaled(vec2<f32>(sum.x, sum.y + step.y + product.y), i32(k) >> 5u);
}

// (value.x + value.y) 2^n rounded once to float32, for value.x + value.y in [2^-1/64, 2): 2^n in
// two exact halves where the result is normal (2^128 is no float32); a subnormal result (and one
// below 2^-125, whose ulp is also 2^-149) is rounded in units of 2^-149.
fn tarvex_scale(value: vec2<f32>, n: i32) -> f32 {
    if (n > -126) {
        let half = n >> 1u;
        return (value.x + value.y) * tarvex_pow2(half) * tarvex_pow2(n - half);
    }
    let scale = tarvex_pow2(n + 149);
    let exact = tarvex_ordered_two_sum(value.x, value.y);
    let units = exact.x * scale;
    let whole = round(units);
    let remainder = (units - whole) + exact.y * scale;  // |remainder| <= 1
    let nearest = whole + select(0.0, sign(remainder), abs(remainder) > 0.5);
    return nearest * bitcast<f32>(1u);  // 2^-149
}

// ---- pow ------------------------------------------------------------------------------------

// a^y for finite a > 0 and finite y != 0: 2^(y log2 a) with y log2 a a double-float. Beyond
// 2^129 the result is infinite and below 2^-151 zero (y log2 a may overflow there, and its low
// part is not formed); 1^y is 1 for every y (a base of -1 reaches here as 1), whose halves would
// overflow for the largest y.
fn tarvex_pow_positive(a: f32, y: f32) -> f32 {
    if (bitcast<u32>(a) == 0x3F800000u) {
        return 1.0;
    }
    tarvex_hidden_zero = countLeadingZeros(bitcast<u32>(a) | 1u) >> 5u;
    let log2_a = tarvex_log2_double(a);
    let estimate = y * log2_a.x;
    if (estimate > 129.0) {
        return bitcast<f32>(tarvex_inf_bits);
    }
    if (estimate < -151.0) {
        return 0.0;
    }
    let head = tarvex_two_product(y, log2_a.x);
    let t = vec2<f32>(head.x, head.y + y * log2_a.y);
    let power = tarvex_exp2_double(t);
    return tarvex_scale(power.value, power.n);
}

// x^y with the special values of C's powf: x^0 = 1 and 1^y = 1 for every x and y (NaN
// included); an integer exponent of a negative base carries the sign of the base when it is
// odd, a non-integer one gives NaN; zeros and infinities as C specifies.
fn tarvex_pow(x: f32, y: f32) -> f32 {
    let ax = abs(x);
    let ay = abs(y);
    let inf = bitcast<f32>(tarvex_inf_bits);
    if (tarvex_magnitude_bits(y) == 0u || bitcast<u32>(x) == 0x3F800000u) {
        return 1.0;
    }
    if (tarvex_is_nan(x) || tarvex_is_nan(y)) {
        return bitcast<f32>(tarvex_nan_bits);
    }
    if (tarvex_magnitude_bits(y) == 0x7F800000u) {
        if (bitcast<u32>(ax) == 0x3F800000u) {
            return 1.0;
        }
        return select(0.0, inf, (ax > 1.0) == (y > 0.0));
    }
    let integral = trunc(y) == y;
    let odd = integral && ay < 16777216.0 && (u32(ay) & 1u) == 1u;
    let negative = (bitcast<u32>(x) >> 31u) == 1u;
    var magnitude: f32;
    if (tarvex_magnitude_bits(x) == 0u) {
        magnitude = select(0.0, inf, y < 0.0);
    } else if (tarvex_magnitude_bits(x) == 0x7F800000u) {
        magnitude = select(inf, 0.0, y < 0.0);
    } else if (negative && !integral) {
        return bitcast<f32>(tarvex_nan_bits);
    } else {
        magnitude = tarvex_pow_positive(ax, y);
    }
    return select(magnitude, -magnitude, negative && odd);
}
