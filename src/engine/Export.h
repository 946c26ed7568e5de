#pragma once

// Writing a stored conversation out as a file: Markdown for reading, JSON in
// the bridge's shapes for programs. Pure text building; the engine asks for
// the path and writes the files.

#include "engine/BridgeMessages.h"
#include "store/Records.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::engine {

// A generated image of the conversation, as stored.
struct ExportImage {
    std::string uuid;
    std::string msgUuid;
    std::string mimeType;
    std::string bytes;
};

// A file name (without extension) made from a session title: characters that
// are not allowed or not wise in file names (/ \ : * ? " < > | and control
// characters) become "_", leading dots and surrounding spaces go, at most 80
// bytes (whole characters); "conversation" when nothing is left.
std::string sanitiseFileName(std::string_view title);

// The image UUIDs a message text links as "/datainsqlitedb/<uuid>", in order,
// each once.
std::vector<std::string> linkedImages(std::string_view text);

// The file name an image is written under in the "<name>_files" folder.
std::string imageFileName(ExportImage const& image);

// The Markdown document: the title, then each message with its role and time
// (UTC) as a heading and its text as stored, image links pointing to
// "<filesFolder>/<file>" (percent-encoded, relative), attachments listed by
// name.
std::string sessionMarkdown(store::Session const& session, std::vector<GeminiMessageRecord> const& messages,
    std::vector<ExportImage> const& images, std::string const& filesFolder);

// The JSON document: {"session", "messages" (GeminiMessageRecord shapes, with
// attachments by path), "images" ({uuid, msgUUID, mimeType, data: Base64})}.
BridgeJson sessionJson(store::Session const& session, std::vector<GeminiMessageRecord> const& messages,
    std::vector<ExportImage> const& images);

} // namespace kestrel::engine
