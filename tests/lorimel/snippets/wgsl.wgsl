// Vertex shader
struct Out {
    @builtin(position) pos: vec4<f32>,
};

@vertex
fn main(@builtin(vertex_index) i: u32) -> Out {
    var out: Out;
    let x = f32(i) * 0.5 - 1.0;
    if (i > 2u) { out.pos = vec4<f32>(x, 0.0, 0.0, 1.0); }
    return out;
}
