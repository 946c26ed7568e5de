/*
 * Converts between bytes and padded base64 text, three bytes to four characters. The reverse table
 * is built from the alphabet at compile time, so both directions share one definition. decode is
 * strict: it accepts just the text encode would produce, with no line breaks or missing padding,
 * and otherwise reports the offset of the offending input.
 */
#include "core/Base64.h"

#include <array>
#include <cstdint>

namespace kestrel::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeReverse()
{
    std::array<int8_t, 256> table {};
    // -1 marks a byte outside the alphabet; zero cannot, because it is the value of 'A'.
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto kReverse = makeReverse();

Unexpected corrupt(size_t offset)
{
    return fail(ErrorKind::Invalid, "illegal base64 data at input byte " + std::to_string(offset));
}

} // namespace

std::string encode(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    size_t rest = bytes.size() - i;
    // A single "M" (0x4D) fills 19 and 16, the latter with four zero bits at its end: "TQ==".
    if (rest == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

Result<std::string> decode(std::string_view text)
{
    std::string out;
    if (text.empty())
        return out;
    // The offset is where the incomplete group starts: 4 for a text of 6 characters.
    if (text.size() % 4 != 0)
        return corrupt(text.size() / 4 * 4);
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int8_t v[4];
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                // '=' may only end the final quantum: "xx==" or "xxx=".
                if (k == 2 && text[i + 3] != '=')
                    return corrupt(i + k);
                ++pads;
                v[k] = 0;
                continue;
            }
            if (pads > 0)
                return corrupt(i + k);
            // '=' has no entry in the table either, so padding in an earlier group or in the first
            // two places fails here.
            v[k] = kReverse[static_cast<unsigned char>(c)];
            if (v[k] < 0)
                return corrupt(i + k);
        }
        // "TQ==" gives 0x4D0000 with two pads, so one byte is kept. "TR==" would give the same
        // byte, but its leftover bits are not zero and it is refused at offset 1.
        uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(static_cast<char>((n >> 16) & 0xff));
        if (pads < 2)
            out.push_back(static_cast<char>((n >> 8) & 0xff));
        if (pads < 1)
            out.push_back(static_cast<char>(n & 0xff));
        // Non-canonical encodings (unused bits set) are refused.
        if ((pads == 1 && (v[2] & 0x3)) || (pads == 2 && (v[1] & 0xf)))
            return corrupt(i + 4 - pads - 1);
    }
    return out;
}

} // namespace kestrel::base64
