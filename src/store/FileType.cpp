/*
 * Sorts a file into a category and MIME type by its name alone; the file is not opened and need
 * not exist. GetFileType cuts off the extension, lower-cases it and looks for an exact match in
 * kTable, and a name without a match is an error.
 */
#include "store/FileType.h"

#include <algorithm>
#include <array>
#include <string>

namespace kestrel::store {

namespace {

struct Entry {
    std::string_view extension;
    std::string_view category;
    std::string_view mimeType;
};

// The accepted extensions; nothing else is.
constexpr std::array<Entry, 16> kTable { {
    { ".txt", "doc", "text/plain" },
    { ".md", "doc", "text/md" },
    { ".py", "doc", "text/x-python" },
    { ".js", "doc", "text/javascript" },
    { ".ts", "doc", "text/javascript" },
    { ".jsx", "doc", "text/javascript" },
    { ".tsx", "doc", "text/javascript" },
    { ".css", "doc", "text/css" },
    { ".csv", "doc", "text/csv" },
    { ".rtf", "doc", "text/rtf" },
    { ".xml", "doc", "text/xml" },
    { ".html", "doc", "text/html" },
    { ".pdf", "doc", "application/pdf" },
    { ".jpg", "img", "image/jpeg" },
    { ".jpeg", "img", "image/jpeg" },
    { ".png", "img", "image/png" },
} };

// From the last "." to the end, unless a "/" or "\" follows it.
std::string_view extensionOf(std::string_view path)
{
    // The last dot counts, so "a.tar.gz" gives ".gz". In "notes.d/readme" the dot belongs to a
    // folder, and the result is empty.
    auto const dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    if (path.find_first_of("/\\", dot) != std::string_view::npos)
        return {};
    return path.substr(dot);
}

} // namespace

Result<FileType> GetFileType(std::string_view path)
{
    // A copy, since the view cannot be changed in place: "A.PDF" is compared as ".pdf".
    std::string extension(extensionOf(path));
    // ASCII lower-casing only: every extension in the table is ASCII.
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    for (auto const& entry : kTable) {
        if (entry.extension == extension)
            return FileType { std::string(entry.category), std::string(entry.mimeType) };
    }
    // A name without an extension ends here too, since each entry starts with a dot. The message
    // then ends after the colon; otherwise it shows the extension in lower case.
    return fail(ErrorKind::Invalid, "不支持的文件类型: " + extension);
}

} // namespace kestrel::store
