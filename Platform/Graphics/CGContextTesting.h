// For tests: switches of the drawing context's shortcuts, so a test can draw both ways and
// compare the pictures byte for byte.
#pragma once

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
