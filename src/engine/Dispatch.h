#pragma once

// The page bridge: maps a bound call (object, method, JSON arguments) to the
// engine or the host object and its result to JSON.
//
// Objects and methods: "main" has OpenFile, SetColorScheme and ProbeKeyring; "client" has every public
// operation of GeminiClient the page may bind. StartUp is listed (the host
// binds every public method) but a call from the page is refused: the shell
// context is the host's to hand in. Arguments must be a JSON array of the
// method's exact length; a null argument counts as the zero value of its
// type; any other type mismatch, an unknown object or method, or a
// non-object where an object is expected is refused with a text naming the
// call. A refusal never reaches the engine, so it changes nothing stored.

#include "core/Result.h"
#include "engine/Bridge.h"
#include "engine/GeminiClient.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrel::engine {

// The page's theme choices App.SetColorScheme accepts.
inline constexpr char const* kColorSchemes[] = { "system", "light", "dark" };

// The host object bound as "main": App.OpenFile opens an attachment with the
// desktop's default application; App.SetColorScheme makes the window's
// toolkit parts follow the page's theme (one of `kColorSchemes`, checked
// before the host sees it); App.ProbeKeyring tells whether the keyring
// that holds API keys can be reached, without writing to it or prompting
// (CredentialStore::probe), so a first start can say that there is none.
struct HostObject {
    std::function<Result<void>(std::string const& path)> OpenFile;
    std::function<Result<void>(std::string const& scheme)> SetColorScheme;
    std::function<Result<void>()> ProbeKeyring;
};

std::unique_ptr<Dispatcher> makeDispatcher(std::shared_ptr<GeminiClient> client, HostObject host);

} // namespace kestrel::engine
