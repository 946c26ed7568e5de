// GeminiClient: the attachments of the next prompt.

#include "engine/GeminiClientPrivate.h"

#include "engine/EngineTexts.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kestrel::engine {

// The shell whose file dialogs the bound methods use; set once the window is up.
Result<std::shared_ptr<ShellServices>> GeminiClient::dialogShell() const
{
    Lock lock(d->m_mutex);
    if (!d->m_shell)
        return fail(ErrorKind::State, "no shell context: the file dialog is not available");
    // The caller gets its own shared_ptr, so the shell stays alive while a dialog is open and
    // m_mutex is already free.
    return d->m_shell;
}

Result<FileInfo> GeminiClient::ChooseFile()
{
    auto const shell = TRY(dialogShell());
    auto home = shell->homeDirectory();
    if (home.empty())
        return fail(ErrorKind::State, "cannot find the user's home folder");
    std::vector<FileFilter> filters {
        { "Image Files", "*.jpg;*.jpeg;*.png;*.gif" },
        { "Documents", "*.pdf;*.txt;*.md;*.js;*.ts;*.tsx;*.jsx;*.rtf;*.html;*.py;*.xml;*.csv;*.py" },
    };
    auto path = TRY(shell->openFileDialog("选择文件", home, filters));
    if (path.empty())
        return FileInfo {};
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return fail(ErrorKind::Invalid, "stat " + path + ": " + ec.message());
    // A file of exactly kMaxAttachmentBytes passes. SendMessageStream applies the limit again when
    // it reads the file, which may have grown by then.
    if (size > kMaxAttachmentBytes)
        return fail(ErrorKind::Invalid, kAttachmentTooLarge);
    // Checked before the lists change, so a file of a refused type is never queued.
    auto type = TRY(store::GetFileType(path));
    {
        Lock lock(d->m_mutex);
        d->m_uploadFilePath.push_back(path);
        // Outlasts the pending list, which SendMessageStream empties: IsKnownAttachment looks here
        // to let the file be attached again.
        d->m_chosenFiles.insert(path);
    }
    return FileInfo { path, type.category };
}

bool GeminiClient::IsKnownAttachment(std::string const& path)
{
    {
        Lock lock(d->m_mutex);
        if (d->m_chosenFiles.contains(path))
            return true;
    }
    // Asked without holding m_mutex. A lookup that fails counts as unknown, so the path is
    // refused.
    auto stored = d->m_store->HasOwnAttachmentPath(path);
    return stored && *stored;
}

Result<std::vector<FileInfo>> GeminiClient::AttachFiles(std::vector<std::string> const& paths)
{
    // The page names the paths, so only files it could already show are taken:
    // no file reaches a request that the user did not attach once.
    std::vector<FileInfo> added;
    for (auto const& path : paths) {
        // An unusable path is skipped without failing the others; the caller sees which were taken
        // from the returned list.
        if (path.empty() || !IsKnownAttachment(path))
            continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec) || ec)
            continue;
        auto size = std::filesystem::file_size(path, ec);
        if (ec || size > kMaxAttachmentBytes)
            continue;
        auto type = store::GetFileType(path);
        if (!type)
            continue;
        added.push_back(FileInfo { path, type->category });
    }
    Lock lock(d->m_mutex);
    for (auto const& f : added)
        d->m_uploadFilePath.push_back(f.path);
    return added;
}

void GeminiClient::DeleteFile(std::string const& path)
{
    Lock lock(d->m_mutex);
    // Takes out the first match only: deleting "a" from a, b, a leaves b, a. The path stays in
    // m_chosenFiles, so it can be attached again.
    auto it = std::find(d->m_uploadFilePath.begin(), d->m_uploadFilePath.end(), path);
    if (it != d->m_uploadFilePath.end())
        d->m_uploadFilePath.erase(it);
}

} // namespace kestrel::engine
