#pragma once

// A tiny PNG writer for the fake server's generated images: 8-bit RGB,
// filter 0, deflate "stored" blocks (no compression), so any size is cheap
// to make and the file is valid for every decoder.

#include <cstdint>
#include <string>

namespace kestrel::fake {

// A width x height image with a colour gradient.
std::string makePng(uint32_t width, uint32_t height);

// A square image whose file is about `bytes` long.
std::string makePngOfSize(size_t bytes);

} // namespace kestrel::fake
