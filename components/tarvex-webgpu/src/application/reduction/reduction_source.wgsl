// The source of an ordinary reduction pass: the whole `input` buffer, the identity past its end.
@group(0) @binding(0) var<storage, read> input: array<{{element}}>;

fn source_length() -> u32 {
    return arrayLength(&input);
}

fn element_or_identity(i: u32, n: u32) -> {{element}} {
    return select({{element}}({{identity}}), input[min(i, n - 1u)], i < n);
}
