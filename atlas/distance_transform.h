// Exact squared Euclidean distance transform (Felzenszwalb and Huttenlocher,
// "Distance Transforms of Sampled Functions"), capped at 255, over static
// buffers sized for the 1536 x 512 glyph atlas. Not reentrant.
#pragma once

enum { DT_WIDTH = 1536, DT_HEIGHT = 512 };

// The static buffers; exposed so that tests can drive the 1-D transform.
extern float atlasWork[DT_WIDTH * DT_HEIGHT];
extern float lineInput[DT_WIDTH];
extern float lineOutput[DT_WIDTH];
extern int envelopeSites[DT_WIDTH];
extern float envelopeBounds[DT_WIDTH + 1];

// Rewrites byte 0 of each of the 1536 x 512 four-byte pixels with
// min(255, squared distance to the nearest pixel whose byte 0 was zero).
void distanceTransform2D(unsigned char* pixels);
// Transforms lineInput[0..n) into lineOutput[0..n); 1 <= n <= 1536.
void distanceTransform1D(int n);
void loadColumn(int c);
void storeColumn(int c);
void loadRow(int r);
void storeRow(int r);
