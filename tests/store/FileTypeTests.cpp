/*
 * Runs GetFileType over two tables of paths, one accepted and one rejected, and compares the
 * category and type or the error text. The paths need no file behind them, since the extension of
 * the last path component decides. Each row runs under a trace of its path, so a failure names the
 * row.
 */
#include "store/FileType.h"

#include <gtest/gtest.h>

namespace kestrel::store {
namespace {

struct Accepted {
    char const* path;
    char const* category;
    char const* mimeType;
};

TEST(GetFileType, ClassifiesEveryAcceptedExtension)
{
    Accepted const cases[] = {
        { "a.txt", "doc", "text/plain" },
        { "a.md", "doc", "text/md" },
        { "a.py", "doc", "text/x-python" },
        { "a.js", "doc", "text/javascript" },
        { "a.ts", "doc", "text/javascript" },
        { "a.jsx", "doc", "text/javascript" },
        { "a.tsx", "doc", "text/javascript" },
        { "a.css", "doc", "text/css" },
        { "a.csv", "doc", "text/csv" },
        { "a.rtf", "doc", "text/rtf" },
        { "a.xml", "doc", "text/xml" },
        { "a.html", "doc", "text/html" },
        { "a.pdf", "doc", "application/pdf" },
        { "a.jpg", "img", "image/jpeg" },
        { "a.jpeg", "img", "image/jpeg" },
        { "a.png", "img", "image/png" },
        // Upper case is folded first; both separators count; a bare ".png" is a name with an extension.
        { "/home/u/Pictures/Photo.PNG", "img", "image/png" },
        { "/home/u/docs/x.Md", "doc", "text/md" },
        { "C:\\Users\\u\\Report.PdF", "doc", "application/pdf" },
        { "/tmp/.png", "img", "image/png" },
        { ".png", "img", "image/png" },
        { "/a.b/c.d/archive.tar.html", "doc", "text/html" },
        { "no/such/file/anywhere.csv", "doc", "text/csv" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto const type = GetFileType(c.path);
        // ASSERT rather than EXPECT, because the value may be read only when there is one.
        ASSERT_TRUE(type.has_value()) << type.error().message;
        EXPECT_EQ(type->category, c.category);
        EXPECT_EQ(type->mimeType, c.mimeType);
    }
}

TEST(GetFileType, RejectsOthersNamingTheLowerCasedExtension)
{
    struct Rejected {
        char const* path;
        char const* message;
    };
    // The extension starts at the last dot of the last component: notes.tar.gz gives .gz,
    // "trailing." gives a lone dot, and a space at the end stays part of it. A dot in a folder
    // name does not count, whichever separator follows, so my.folder/README has an empty extension
    // and the message stops after the colon and space.
    Rejected const cases[] = {
        { "/home/u/notes.tar.gz", "不支持的文件类型: .gz" },
        { "/home/u/anim.GIF", "不支持的文件类型: .gif" },
        { "page.htm", "不支持的文件类型: .htm" },
        { "data.json", "不支持的文件类型: .json" },
        { "README.markdown", "不支持的文件类型: .markdown" },
        { "/home/u/my.folder/README", "不支持的文件类型: " },
        { "C:\\my.folder\\README", "不支持的文件类型: " },
        { "mixed/sep.d\\README", "不支持的文件类型: " },
        { "README", "不支持的文件类型: " },
        { "", "不支持的文件类型: " },
        { "trailing.", "不支持的文件类型: ." },
        { "photo.png.", "不支持的文件类型: ." },
        { "photo.png ", "不支持的文件类型: .png " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto const type = GetFileType(c.path);
        ASSERT_FALSE(type.has_value());
        EXPECT_EQ(type.error().message, c.message);
    }
}

} // namespace
} // namespace kestrel::store
