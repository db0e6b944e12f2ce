// Stand-in for the collision world until the sprite collisions land: an
// empty object the frame can create and free.
#include "foundation/allocator.h"
#include "graphics/collisionWorld.h"

struct collisionWorld {
    int itemCount;
};

collisionWorld* collisionWorld_new(void)
{
    return (collisionWorld*)vx_calloc(1, sizeof(collisionWorld));
}

void collisionWorld_free(collisionWorld* world)
{
    vx_free(world);
}
