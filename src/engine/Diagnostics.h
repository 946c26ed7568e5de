#pragma once

// Diagnostic lines of the engine: never shown to the user, no other effect.
// Each line is written with one call so lines of different threads do not mix.

#include <iostream>
#include <string>

namespace kestrel::engine::diag {

inline void err(std::string const& line) { std::cerr << (line + "\n") << std::flush; }

// Standard output, for the few lines that go there. `text` is written as is.
inline void out(std::string const& text) { std::cout << text << std::flush; }

} // namespace kestrel::engine::diag
