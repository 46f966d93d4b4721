// A plane conversion's full-target quad. The record is the same for every pixel: read here, once
// per corner, and handed on unchanged (fragmentShaderPlaneConversion says what it holds).
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texCoord;
layout(std140) uniform VertexBuffer1
{
    vec4 rowR;
    vec4 rowG;
    vec4 rowB;
    vec4 alphaAndChroma;
    vec4 chromaMap;
} record;
out vec2 uv;
flat out vec4 rowR;
flat out vec4 rowG;
flat out vec4 rowB;
flat out vec2 alphaScale;
flat out vec4 chromaMap;

void main()
{
    rowR = record.rowR;
    rowG = record.rowG;
    rowB = record.rowB;
    alphaScale = record.alphaAndChroma.xy;
    chromaMap = record.chromaMap;
    uv = texCoord;
    gl_Position = vec4(position, 0.0, 1.0);
}
