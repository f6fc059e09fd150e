struct Meta {
    shape: vec4<u32>,
    a_strides: vec4<i32>,
    b_strides: vec4<i32>,
    out_strides: vec4<i32>,
    offsets: vec4<u32>,
}
