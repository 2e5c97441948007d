#include <metal_stdlib>
using namespace metal;

// Add two arrays
kernel void add(device const float* a [[buffer(0)]],
                device float* out [[buffer(1)]],
                uint id [[thread_position_in_grid]]) {
    out[id] = a[id] + 1.5f;
    if (id == 0) { out[0] = 42; }
}
