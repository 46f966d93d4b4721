// A transition's full-target quad. The record's progress and render size are the same for every
// pixel: unpacked here, once per corner, and handed on unchanged.
#include "halfFloat.glsl"
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texCoord;
// Three 16-bit floats: the progress (passed unclamped), the render width and height.
layout(std140) uniform VertexBuffer1
{
    uvec2 progressAndSize;
};
out vec2 uv;
flat out float transitionProgress;
flat out vec2 transitionSize;

void main()
{
    vec2 progressAndWidth = unpackHalves(progressAndSize.x);
    transitionProgress = clamp(progressAndWidth.x, 0.0, 1.0);
    transitionSize = vec2(progressAndWidth.y, unpackHalves(progressAndSize.y).x);
    uv = texCoord;
    gl_Position = vec4(position, 0.0, 1.0);
}
