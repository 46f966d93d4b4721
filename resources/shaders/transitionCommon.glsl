// What every transition reads: the outgoing picture (texture 0), the incoming one (texture 1),
// and the progress and render size the vertex stage took from the record.
in vec2 uv;
flat in float transitionProgress;  // clamped to 0-1
flat in vec2 transitionSize;
uniform sampler2D texture0;
uniform sampler2D texture1;
out vec4 fragColor;

float progress()
{
    return transitionProgress;
}

vec2 renderSize()
{
    return transitionSize;
}

// The incoming picture where `incoming` holds, else the outgoing one.
void wipe(bool incoming)
{
    fragColor = incoming ? texture(texture1, uv) : texture(texture0, uv);
}
