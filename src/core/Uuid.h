#pragma once

#include <string>

namespace kestrel::uuid {

// Canonical lower-case 36-character forms, from libuuid (rpcrt4 on Windows).
std::string v4(); // random: sessions, page-made ids, the usage report's client id
std::string v1(); // time-based: messages and stored images

} // namespace kestrel::uuid
