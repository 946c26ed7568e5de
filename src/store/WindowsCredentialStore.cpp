/*
 * Keeps one secret per configuration UUID in the Windows Credential Manager, behind the
 * CredentialStore interface. Saving, reading and deleting all derive the entry's name through
 * credentialTarget, so they meet at the same entry and the object holds no state of its own. A
 * missing entry counts as a normal outcome, while other Windows failures become Credential errors
 * carrying the system's text and numeric code.
 */
#include "store/CredentialStore.h"

#include "core/WideText.h"

#include <windows.h>

#include <wincred.h>

#include <cstring>
#include <memory>

namespace kestrel::store {

namespace {

std::string systemText(DWORD code)
{
    wchar_t* raw = nullptr;
    // With ALLOCATE_BUFFER, Windows allocates the text and writes its address into raw, hence the
    // cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are passed.
    DWORD const length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    std::string out;
    if (length && raw) {
        // The first call measures the UTF-8 size and the second fills the string. Passing length
        // explicitly keeps a terminator out of the count.
        int const size = WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(length), out.data(), size, nullptr, nullptr);
        // System messages end in a full stop and line break: "Element not found.\r\n" becomes
        // "Element not found".
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
            out.pop_back();
    }
    LocalFree(raw);
    if (out.empty())
        out = "error " + std::to_string(code);
    return out;
}

Error credentialError(std::string const& prefix, DWORD code)
{
    return Error::make(ErrorKind::Credential, prefix + ": " + systemText(code), static_cast<int>(code));
}

// Generic credentials of the signed-in user (CRED_PERSIST_LOCAL_MACHINE: kept
// on this machine, not roamed). The Credential Manager serialises its own
// calls, so no lock is needed here.
class CredentialManagerStore final : public CredentialStore {
public:
    Result<void> store(std::string const& configUuid, std::string const& secret) override
    {
        std::wstring target = wideFromUtf8(credentialTarget(configUuid));
        std::wstring comment = wideFromUtf8("Kestrel Gemini API key (" + configUuid + ")");
        std::wstring user = L"Kestrel";
        CREDENTIALW credential {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target.data();
        credential.Comment = comment.data();
        credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.UserName = user.data();
        // CredWriteW replaces an entry with the same target and type, so saving again updates the
        // key.
        if (!CredWriteW(&credential, 0))
            return fail(credentialError("could not save the API key in the Credential Manager", GetLastError()));
        return {};
    }

    Result<std::optional<std::string>> lookup(std::string const& configUuid) override
    {
        std::wstring const target = wideFromUtf8(credentialTarget(configUuid));
        PCREDENTIALW raw = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            DWORD const code = GetLastError();
            // An empty optional means no key is saved; callers can tell that from a failed read.
            if (code == ERROR_NOT_FOUND)
                return std::optional<std::string> {};
            return fail(credentialError("could not read the API key from the Credential Manager", code));
        }
        // The blob has no terminator, so its byte count sets the string's length.
        std::optional<std::string> result { std::string(
            reinterpret_cast<char const*>(raw->CredentialBlob), raw->CredentialBlobSize) };
        // Wipes the secret from the API's buffer after the copy and before the memory is released.
        SecureZeroMemory(raw->CredentialBlob, raw->CredentialBlobSize);
        CredFree(raw);
        return result;
    }

    Result<void> remove(std::string const& configUuid) override
    {
        std::wstring const target = wideFromUtf8(credentialTarget(configUuid));
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
            DWORD const code = GetLastError();
            // Removing an absent key succeeds, so removal can be repeated.
            if (code == ERROR_NOT_FOUND)
                return {};
            return fail(credentialError("could not remove the API key from the Credential Manager", code));
        }
        return {};
    }
};

} // namespace

// Changing this format would leave keys already saved under the old name unreachable.
std::string credentialTarget(std::string const& configUuid) { return "io.kestrel.ApiKey/uuid=" + configUuid; }

std::shared_ptr<CredentialStore> makeCredentialManagerStore() { return std::make_shared<CredentialManagerStore>(); }

} // namespace kestrel::store
