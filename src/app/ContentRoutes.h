#pragma once

// The local content routes in front of the page's assets:
//   /datainuserdisk/<percent-encoded local path>  a file from the local disk
//   /datainsqlitedb/<uuid>                        a stored generated image
// Every other target goes to `next` unchanged. Error answers have an empty
// body. The handler keeps no state; it may run on several threads at once.

#include "core/Result.h"
#include "shell/Shell.h"
#include "store/FileType.h"
#include "store/Records.h"

#include <string>
#include <string_view>

namespace kestrel::app {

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
