#version 330 core
// Simple lighting
in vec3 vNormal;
uniform sampler2D uTex;
uniform float uTime;
out vec4 fragColor;

struct Light { vec3 dir; float power; };

void main() {
    vec3 n = normalize(vNormal);
    float d = max(dot(n, vec3(0.0, 1.0, 0.5)), 0.1);
    fragColor = texture(uTex, gl_FragCoord.xy / 512.0) * d + 0.5 * sin(uTime);
}
