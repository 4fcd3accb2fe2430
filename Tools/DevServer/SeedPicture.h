// Small PNG pictures for the seeded association (avatars, covers, album photos), made here so
// the stand-in service has real image bytes to serve without shipping binary files.
#pragma once

#include <cstdint>
#include <string>

// A width x height RGB picture: a diagonal two-colour gradient with a lighter centre disc,
// so that pictures of different seeds look different and decoders have real content.
std::string makeSeedPNG(unsigned width, unsigned height, uint32_t seed);
