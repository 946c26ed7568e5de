/*
 * Builds PNG files in memory without a compression library. makePng() lays out the raw rows, wraps
 * them in a zlib stream of stored blocks and puts that between the header and end chunks;
 * makePngOfSize() only picks the dimensions. Two checksums are involved: Adler-32 over the raw
 * rows inside the zlib stream, and CRC-32 over each chunk.
 */
#include "Png.h"

#include <array>
#include <cmath>

namespace kestrel::fake {

namespace {

// Each entry is the CRC of one byte value, worked out bit by bit, lowest bit first, so crc32() can
// take a whole byte per step.
std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table {};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

uint32_t crc32(std::string_view bytes)
{
    static auto const table = makeCrcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t adler32(std::string_view bytes)
{
    uint32_t a = 1, b = 0;
    for (unsigned char c : bytes) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void putU32(std::string& out, uint32_t v)
{
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// The length counts the data alone, while the CRC covers type and data.
void putChunk(std::string& out, std::string_view type, std::string_view data)
{
    putU32(out, static_cast<uint32_t>(data.size()));
    std::string body(type);
    body.append(data);
    out.append(body);
    putU32(out, crc32(body));
}

} // namespace

std::string makePng(uint32_t width, uint32_t height)
{
    std::string raw;
    raw.reserve(size_t(height) * (1 + size_t(width) * 3));
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0); // filter: none
        for (uint32_t x = 0; x < width; ++x) {
            // Scales to 0..255: at width 16, x = 15 gives 255. A width of 1 divides by 1 instead
            // of 0.
            raw.push_back(static_cast<char>(x * 255 / (width > 1 ? width - 1 : 1)));
            raw.push_back(static_cast<char>(y * 255 / (height > 1 ? height - 1 : 1)));
            raw.push_back(static_cast<char>(0x80));
        }
    }

    std::string zlib = "\x78\x01";
    size_t offset = 0;
    do {
        // A stored block has a 16-bit length, followed by its complement. 70000 raw bytes become
        // blocks of 65535 and 4465, the second marked last.
        size_t n = std::min<size_t>(65535, raw.size() - offset);
        bool last = offset + n == raw.size();
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<char>(n & 0xFF));
        zlib.push_back(static_cast<char>(n >> 8));
        zlib.push_back(static_cast<char>(~n & 0xFF));
        zlib.push_back(static_cast<char>((~n >> 8) & 0xFF));
        zlib.append(raw, offset, n);
        offset += n;
    } while (offset < raw.size());
    putU32(zlib, adler32(raw));

    std::string ihdr;
    putU32(ihdr, width);
    putU32(ihdr, height);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, deflate, filter 0, no interlace

    std::string png = "\x89PNG\r\n\x1a\n";
    putChunk(png, "IHDR", ihdr);
    putChunk(png, "IDAT", zlib);
    putChunk(png, "IEND", {});
    return png;
}

std::string makePngOfSize(size_t bytes)
{
    // Three bytes per pixel: for 1048576 bytes the side is 591, which makes 591 * 1774 = 1048434
    // raw bytes.
    auto side = static_cast<uint32_t>(std::sqrt(static_cast<double>(bytes) / 3.0));
    return makePng(side < 1 ? 1 : side, side < 1 ? 1 : side);
}

} // namespace kestrel::fake
