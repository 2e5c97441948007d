#include <cstdio>

// Add vectors on the GPU
__global__ void add(const float* a, float* b, int n) {
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) b[i] += a[i] * 2.0f;
}

int main() {
    add<<<1, 256>>>(nullptr, nullptr, 256);
    printf("done %d\n", 0x10);
    return 0;
}
