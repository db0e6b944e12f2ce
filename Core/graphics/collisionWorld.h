// collisionWorld: the spatial index of the sprites' collide rects. The frame
// layer only creates it on first request.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct collisionWorld collisionWorld;

collisionWorld* collisionWorld_new(void);
void collisionWorld_free(collisionWorld* world);

#ifdef __cplusplus
}
#endif
