// The incoming picture comes down from the top edge.
#include "transitionCommon.glsl"

void main()
{
    wipe(uv.y < progress());
}
