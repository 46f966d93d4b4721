// The incoming picture rises from the bottom edge.
#include "transitionCommon.glsl"

void main()
{
    wipe(1.0 - uv.y < progress());
}
