#pragma once

#include "core/Result.h"

#include <string>
#include <string_view>

namespace kestrel::base64 {

// Standard alphabet (RFC 4648 section 4), padded with '='.
std::string encode(std::string_view bytes);

// Strict decode: the length must be a multiple of four, only the standard
// alphabet, '=' only as one or two trailing pad characters, and unused bits
// of the last symbol zero. The error names the first offending byte offset.
[[nodiscard]] Result<std::string> decode(std::string_view text);

} // namespace kestrel::base64
