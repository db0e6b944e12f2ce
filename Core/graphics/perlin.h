// Gradient noise in one to three dimensions (improved noise with the
// quintic fade), optionally periodic and summed over octaves. Pure
// functions over a read-only table: any thread, nothing allocated.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// repeat <= 0: no period. Results are centred on 0.5.
float perlinNoise1D(int repeat, float x);
float perlinNoise2D(int repeat, float x, float y);
float perlinNoise3D(int repeat, float x, float y, float z);
// total / sum of amplitudes; octaves <= 0 gives NaN (0 / 0).
float perlinOctaves1D(int repeat, int octaves, float x, float persistence);
float perlinOctaves2D(int repeat, int octaves, float x, float y, float persistence);
float perlinOctaves3D(int repeat, int octaves, float x, float y, float z, float persistence);

#ifdef __cplusplus
}
#endif
