#pragma once

#include "core/Result.h"

#include <string>
#include <string_view>

namespace kestrel::store {

struct FileType {
    std::string category; // "img" or "doc"
    std::string mimeType;
};

// Classifies a file by its name alone (the extension after the last dot of the
// last path component, lower-cased). Unknown: "不支持的文件类型: <ext>".
[[nodiscard]] Result<FileType> GetFileType(std::string_view path);

} // namespace kestrel::store
