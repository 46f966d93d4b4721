// A decoder's YCbCr planes to straight RGB(A) at the picture's own size. texture0 is luma,
// texture1 the Cb plane (or the Cb, Cr pairs with INTERLEAVED_CHROMA), texture2 the Cr plane,
// the last one alpha (HAS_ALPHA). Samples arrive normalised over their whole 8 or 16 bits; the
// record's rows fold the depth, the range and the matrix into one affine step per channel.
// Chroma is sampled between its texels where the siting puts the luma pixel (linear filter).
// The record's values come from the vertex stage, unchanged.
in vec2 uv;
flat in vec4 rowR;  // times (Y, Cb, Cr, 1)
flat in vec4 rowG;
flat in vec4 rowB;
flat in vec2 alphaScale;  // alpha = x * sample + y
flat in vec4 chromaMap;   // chroma uv = uv * xy + zw
uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2D texture2;
uniform sampler2D texture3;
out vec4 fragColor;

vec4 pictureAt(vec2 at)
{
    vec2 c = at * chromaMap.xy + chromaMap.zw;
    float y = texture(texture0, at).r;
#if INTERLEAVED_CHROMA
    vec2 cbcr = texture(texture1, c).rg;
#if HAS_ALPHA
    float alpha = texture(texture2, at).r;
#endif
#else
    vec2 cbcr = vec2(texture(texture1, c).r, texture(texture2, c).r);
#if HAS_ALPHA
    float alpha = texture(texture3, at).r;
#endif
#endif
    vec4 v = vec4(y, cbcr, 1.0);
    vec4 picture = vec4(dot(v, rowR), dot(v, rowG), dot(v, rowB), 1.0);
#if HAS_ALPHA
    picture.a = alpha * alphaScale.x + alphaScale.y;
#endif
    // An 8-bit target clamps every value as it stores it: the same picture without the work,
    // unless the two lines are averaged first.
#if HIGH_BIT_DEPTH || DEINTERLACE
    picture = clamp(picture, 0.0, 1.0);
#endif
    return picture;
}

void main()
{
#if DEINTERLACE
    // The line averaged with its field neighbour, as the packed conversion does.
    vec2 size = vec2(textureSize(texture0, 0));
    float row = floor(uv.y * size.y);
    float neighbour = min(float(int(row) ^ 1), size.y - 1.0);
    fragColor = (pictureAt(uv) + pictureAt(vec2(uv.x, (neighbour + 0.5) / size.y))) * 0.5;
#else
    fragColor = pictureAt(uv);
#endif
}
