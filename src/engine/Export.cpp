/*
 * Turns a stored conversation into text in memory, Markdown or JSON, without touching disk or
 * store. The caller first scans the messages for image addresses, loads those images and hands
 * them in with the records. The Markdown path rewrites the addresses it has an image for into
 * relative links, while the JSON path embeds the bytes. File names for images come from one
 * function, so a link and the file the caller writes under that name agree.
 */
#include "engine/Export.h"

#include "core/Base64.h"

#include <algorithm>
#include <ctime>

namespace kestrel::engine {

namespace {

constexpr std::string_view kImageAddress = "/datainsqlitedb/";
constexpr size_t kUuidLength = 36;
constexpr size_t kMaxNameBytes = 80;

bool isUuidChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'; }

std::string utcTime(int64_t seconds)
{
    std::time_t const t = static_cast<std::time_t>(seconds);
    std::tm tm {};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buffer;
}

std::string percentEncode(std::string_view path)
{
    static char const hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        // Plain ranges keep the test independent of the locale. The slash stays, so "folder/file"
        // remains a path; a space becomes %20, and a UTF-8 "é" (bytes C3 A9) becomes %C3%A9, byte
        // by byte.
        bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string baseName(std::string const& path)
{
    // One backslash is enough to treat the path as a Windows one: "C:\a\b.png" gives "b.png".
    // Without a separator the whole string comes back.
    auto const cut = path.find_last_of(path.find('\\') != std::string::npos ? '\\' : '/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

std::string sanitiseFileName(std::string_view title)
{
    std::string out;
    for (char c : title) {
        auto const u = static_cast<unsigned char>(c);
        // The comparison needs the unsigned value: with a signed char, UTF-8 bytes from 0x80 up
        // would be negative, fall below 0x20 and be replaced.
        bool const bad = u < 0x20 || u == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        out += bad ? '_' : c;
    }
    // Dots and spaces go in any mix, so ". .a" becomes "a"; a title made of nothing else ends up
    // empty and takes the fallback name below.
    auto const first = out.find_first_not_of(" .");
    out = first == std::string::npos ? std::string() : out.substr(first);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    if (out.size() > kMaxNameBytes) {
        size_t cut = kMaxNameBytes;
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte. With 27
        // three-byte characters (81 bytes), the cut moves 80, 79, 78 and leaves 26 whole ones.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    return out.empty() ? "conversation" : out;
}

std::vector<std::string> linkedImages(std::string_view text)
{
    std::vector<std::string> uuids;
    for (size_t at = text.find(kImageAddress); at != std::string_view::npos; at = text.find(kImageAddress, at + 1)) {
        auto const start = at + kImageAddress.size();
        // An address too near the end to hold 36 more characters ends the search, as a later one
        // would have even less room.
        if (start + kUuidLength > text.size())
            break;
        auto const id = text.substr(start, kUuidLength);
        bool ok = true;
        for (char c : id)
            ok = ok && isUuidChar(c);
        if (!ok)
            continue;
        std::string uuid(id);
        // A linear search instead of a set keeps the order of first appearance.
        if (std::find(uuids.begin(), uuids.end(), uuid) == uuids.end())
            uuids.push_back(std::move(uuid));
    }
    return uuids;
}

std::string imageFileName(ExportImage const& image)
{
    static std::map<std::string, std::string> const extensions = {
        { "image/png", ".png" },
        { "image/jpeg", ".jpg" },
        { "image/webp", ".webp" },
        { "image/gif", ".gif" },
    };
    // A type outside the table gets ".bin", so the image is still written and linked.
    auto const it = extensions.find(image.mimeType);
    return image.uuid + (it == extensions.end() ? ".bin" : it->second);
}

std::string sessionMarkdown(store::Session const& session, std::vector<GeminiMessageRecord> const& messages,
    std::vector<ExportImage> const& images, std::string const& filesFolder)
{
    std::string out = "# " + (session.SessionName.empty() ? std::string("Unnamed session") : session.SessionName) + "\n";
    for (auto const& item : messages) {
        auto const& r = item.record;
        out += "\n## " + r.Role;
        // A time of 0 or less counts as unknown and leaves the heading with the role alone.
        if (r.Time > 0)
            out += " · " + utcTime(r.Time);
        out += "\n\n";
        std::string text = r.Message;
        for (auto const& image : images) {
            auto const from = std::string(kImageAddress) + image.uuid;
            auto const to = percentEncode(filesFolder + "/" + imageFileName(image));
            // The search resumes behind the inserted link, so replaced text is not scanned again.
            // In folder "My trip_files" the address becomes "My%20trip_files/<uuid>.png"; an
            // address whose image was not handed in stays as it is.
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        out += text;
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        if (item.files && !item.files->empty()) {
            out += "\nAttachments:";
            // Comparing addresses finds the first element, which follows the colon after a space;
            // the others follow a comma.
            for (auto const& f : *item.files)
                out += (&f == &item.files->front() ? " " : ", ") + baseName(f.path);
            out += '\n';
        }
        if (r.IsError && !r.ErrInfo.empty())
            out += "\n> " + r.ErrInfo + "\n";
    }
    return out;
}

BridgeJson sessionJson(store::Session const& session, std::vector<GeminiMessageRecord> const& messages,
    std::vector<ExportImage> const& images)
{
    BridgeJson doc = BridgeJson::object();
    doc["session"] = toBridge(session);
    doc["messages"] = BridgeJson::array();
    for (auto const& m : messages)
        doc["messages"].push_back(toBridge(m));
    doc["images"] = BridgeJson::array();
    for (auto const& image : images) {
        BridgeJson j = BridgeJson::object();
        j["uuid"] = image.uuid;
        j["msgUUID"] = image.msgUuid;
        j["mimeType"] = image.mimeType;
        // JSON strings hold text, not arbitrary bytes, hence Base64.
        j["data"] = base64::encode(image.bytes);
        doc["images"].push_back(std::move(j));
    }
    return doc;
}

} // namespace kestrel::engine
