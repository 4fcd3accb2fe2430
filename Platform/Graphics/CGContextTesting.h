// For tests: switches of the drawing context's shortcuts, so a test can draw both ways and
// compare the pictures byte for byte.
#pragma once

#include <cstddef>

// Shadowed drawing works on the part of its scratch surface the shape touched (on by default)
// rather than on the whole device.
void CGContextSetCropsShadowScratch(bool crops);

// A shadowed drawing that says where it draws (text) is skipped when it and its shadow land
// wholly outside the clip, and a cropped one takes a scratch surface only as large as it needs
// (on by default), rather than always one that covers the device.
void CGContextSetBoundsShadowScratch(bool bounds);

// Transparency layers and translucent pattern or picture drawing composite only the part of
// their group that was drawn on (on by default) rather than the whole group.
void CGContextSetCropsGroups(bool crops);

// Tiled parts of resizable pictures are drawn in one operation where that gives the same picture
// (on by default) rather than a copy at a time.
void CGContextSetDrawsTilesAtOnce(bool atOnce);
// How many tiled parts were drawn in one operation so far.
size_t CGContextTilesDrawnAtOnce();

// A small part of a picture in one colour, enlarged onto whole pixels, is filled with that colour
// (on by default) rather than sampled.
void CGContextSetFillsUniformParts(bool fills);
// How many parts were filled so.
size_t CGContextUniformPartsFilled();
