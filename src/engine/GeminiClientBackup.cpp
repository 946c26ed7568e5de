// GeminiClient: exporting a conversation, and the backup of all of them.

#include "engine/GeminiClientPrivate.h"

#include "core/Utf8Path.h"
#include "engine/Backup.h"
#include "engine/Export.h"
#include "engine/LocalFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kestrel::engine {

// Writes one conversation to a Markdown or JSON file, and backs up or restores all of them as
// JSON. Each public call here gets the shell from dialogShell, lets the user pick a path, and
// takes an empty path to mean that nothing was chosen, which returns an empty result and not an
// error. Failures of the store or the disk go back to the caller as a failed Result. Restoring is
// the one path that changes the store, and it tells the page when it did.
Result<std::string> GeminiClient::ExportSession(std::string const& sessionUuid, std::string const& format)
{
    if (format != "md" && format != "json")
        return fail(ErrorKind::Invalid, "unknown export format: " + format);
    auto const session = TRY(d->m_store->GetSessisonByUUID(sessionUuid));
    auto const messages = TRY(GetHistoryMessageRecord(sessionUuid));

    // Generated images, read once each; one that cannot be read is left out
    // (its link stays as stored).
    std::vector<ExportImage> images;
    for (auto const& m : messages) {
        for (auto const& uuid : linkedImages(m.record.Message)) {
            // Two messages that link the same image give one entry, which carries the MsgUUID of
            // the first. A failed read leaves no entry, so a later link to that image tries again.
            if (std::any_of(images.begin(), images.end(), [&](auto const& i) { return i.uuid == uuid; }))
                continue;
            if (auto blob = d->m_store->GetInlineData(uuid))
                images.push_back(ExportImage { uuid, m.record.MsgUUID, blob->mimeType, std::move(blob->bytes) });
        }
    }

    auto const shell = TRY(dialogShell());
    bool const markdown = format == "md";
    // Only a suggestion for the dialog: `format` decides what is written, whatever extension the
    // user types.
    auto const name = sanitiseFileName(session.SessionName) + (markdown ? ".md" : ".json");
    std::vector<FileFilter> const filters { markdown ? FileFilter { "Markdown", "*.md" } : FileFilter { "JSON", "*.json" } };
    auto const chosen = TRY(shell->saveFileDialog("Export conversation", shell->homeDirectory(), name, filters));
    if (chosen.empty())
        return std::string();

    std::filesystem::path const path(chosen);
    if (!markdown) {
        TRY_VOID(replaceFile(path, sessionJson(session, messages, images).dump(2) + "\n"));
        return chosen;
    }
    // stem() drops just the last extension, so "trip.md" gives "trip_files" and "v1.2.md" gives
    // "v1.2_files". The folder and sessionMarkdown must get this same name.
    auto const folderName = path.stem().string() + "_files";
    if (!images.empty()) {
        auto const folder = path.parent_path() / folderName;
        std::error_code ec;
        // A folder that already exists is no error, so a second export under the same name writes
        // into it.
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return fail(ErrorKind::Storage, "cannot create " + folder.string() + ": " + ec.message());
        for (auto const& image : images)
            TRY_VOID(replaceFile(folder / imageFileName(image), image.bytes));
    }
    // Written last, so a failed image write returns before the chosen Markdown file is touched.
    TRY_VOID(replaceFile(path, sessionMarkdown(session, messages, images, folderName)));
    return chosen;
}

Result<std::string> GeminiClient::BackupAll()
{
    auto const shell = TRY(dialogShell());
    auto const chosen = TRY(shell->saveFileDialog(
        "Back up all conversations", shell->homeDirectory(), "kestrel-backup.json", { FileFilter { "JSON", "*.json" } }));
    if (chosen.empty())
        return std::string();
    // Read only after a path was chosen, so a dismissed dialog does not load every conversation.
    auto const everything = TRY(d->m_store->ReadAllConversations());
    TRY_VOID(replaceFile(chosen, backupJson(everything).dump() + "\n"));
    return chosen;
}

Result<store::MergeCounts> GeminiClient::RestoreBackup()
{
    auto const shell = TRY(dialogShell());
    auto const chosen
        = TRY(shell->openFileDialog("Restore from backup", shell->homeDirectory(), { FileFilter { "JSON", "*.json" } }));
    if (chosen.empty())
        return store::MergeCounts {};
    std::ifstream in(pathFromUtf8(chosen), std::ios::binary);
    if (!in)
        return fail(ErrorKind::Storage, "cannot read " + chosen);
    // The whole backup is read before the merge starts, so a file that readBackup rejects leaves
    // the store as it was.
    auto conversations = readBackup(in);
    if (!conversations)
        return fail(conversations.error());
    auto const counts = TRY(d->m_store->MergeConversations(*conversations));
    // A merge that counts no session and no message leaves the page's list alone.
    if (counts.sessions > 0 || counts.messages > 0)
        emit(kEventUpdateSessionList);
    return counts;
}

} // namespace kestrel::engine
