#pragma once

// The local content routes in front of the page's assets:
//   /datainuserdisk/<percent-encoded local path>  a file from the local disk
//   /datainsqlitedb/<uuid>                        a stored generated image
// Every other target goes to `next` unchanged. Error answers have an empty
// body. The handler keeps no state; it may run on several threads at once.
//
// A disk address names text from a message, which a model reply or a page it
// quotes may have written, so the route answers for a regular file of an
// accepted type only, and promptly: a decoded control byte (a NUL would cut
// the path short of the extension checked) or anything but a regular file
// after following links (a device, FIFO, socket or folder) is 404, an
// extension outside the table or a file over 20 MiB is 500. Answers of both
// routes carry "X-Content-Type-Options: nosniff" and
// "Content-Security-Policy: sandbox".

#include "core/Result.h"
#include "shell/Shell.h"
#include "store/FileType.h"
#include "store/Records.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel::app {

// The largest disk file served: the attachment limit.
inline constexpr std::uint64_t kMaxDiskFileBytes = 20ull * 1024 * 1024;

// Where the routes look things up: the file type table and the store.
class ContentSource {
public:
    virtual ~ContentSource() = default;
    [[nodiscard]] virtual Result<store::FileType> fileType(std::string_view path) = 0;
    [[nodiscard]] virtual Result<store::InlineBlob> inlineData(std::string const& uuid) = 0;
};

// "%" plus two hexadecimal digits becomes that byte; "+" stays "+". Any other
// "%" is an error.
[[nodiscard]] Result<std::string> percentDecode(std::string_view text);

shell::ContentResponse routeContent(shell::ContentRequest const& request, ContentSource& source,
    shell::ContentHandler const& next);

} // namespace kestrel::app
