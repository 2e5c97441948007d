// Simple pixel shader
#define GAMMA 2.2
cbuffer Params : register(b0) {
    float4 tint;
};
Texture2D tex : register(t0);
SamplerState samp : register(s0);

float4 main(float2 uv : TEXCOORD0) : SV_Target {
    float3 c = tex.Sample(samp, uv).rgb * tint.rgb;
    return float4(pow(c, 1.0f / GAMMA), 1.0);
}
