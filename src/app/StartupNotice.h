#pragma once

// What the user is told when the store cannot be opened at start, before the
// page exists: a title and a message naming the file or folder at fault, the
// cause and what to do, in the page's languages. The page's own language
// choice is kept by the page and unknown here, so the language comes from the
// system locale.

#include "store/StoreCheck.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrel::app {

enum class Language { En,
    ZhCn,
    ZhHant,
    Jp,
    Kr,
    Vn };

// The locale variables as the C library reads them for messages, in order of
// precedence. Unset ones are nullopt.
struct LocaleVariables {
    std::optional<std::string> language; // LANGUAGE (a list, first entry counts)
    std::optional<std::string> lcAll;
    std::optional<std::string> lcMessages;
    std::optional<std::string> lang;

    static LocaleVariables fromEnvironment();
};

// The page language for the locale: Chinese of China or Singapore
// simplified, of Taiwan, Hong Kong or Macao (or any "Hant" script)
// traditional, Japanese, Korean, Vietnamese; English otherwise.
[[nodiscard]] Language languageFor(LocaleVariables const& locale);

struct StartupNotice {
    std::string title;
    std::string message;
    // The label of the button that ends the program.
    std::string quit;
    // The label of the button that goes on (empty when there is none).
    std::string accept {};
};

// The notice for a problem found by store::checkDataFolder.
[[nodiscard]] StartupNotice noticeFor(store::StoreCheck const& check, Language language);

// The offer of a database recovered from the damaged one of `check`: the
// damaged file was copied to `copy`, and `sessions` conversations could be
// read from it. `accept` is the label of the button that starts with them.
[[nodiscard]] StartupNotice recoveryNotice(
    store::StoreCheck const& check, std::string const& copy, int64_t sessions, Language language);

// The notice for a failure no check explained: `place` is the data folder (or
// empty when even that is unknown), `cause` the store's own text.
[[nodiscard]] StartupNotice noticeForError(std::string const& place, std::string const& cause, Language language);

} // namespace kestrel::app
