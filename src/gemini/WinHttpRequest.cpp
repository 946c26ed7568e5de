/*
 * Turns WinHTTP's callback-driven requests into blocking steps with a deadline. A caller runs
 * open, then send, receiveHeaders and repeated reads; each step clears the completion flag, starts
 * a WinHTTP call and sleeps in wait until onStatus reports the result. The flag, byte count and
 * error code pass between the two sides under the request's mutex. onStatus finds its request by
 * number in a global table, taking the table's lock first and the request's second. Destruction
 * closes the handles, waiting for the request's closing callback, and then drops the table entry.
 */
#include "gemini/WinHttpRequest.h"

#include <algorithm>
#include <map>
#include <vector>

namespace kestrel::gemini {

namespace {

// WinHTTP's own codes have their texts in winhttp.dll, so that module is searched as well as the
// system table. The trailing line end and full stop are trimmed so that the code can follow:
// "Access is denied.\r\n" for code 5 becomes "Access is denied (5)". Without a text the result is
// "error 5".
std::string systemText(DWORD code)
{
    wchar_t* raw = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    std::string out = length && raw ? utf8FromWide(std::wstring_view(raw, length)) : std::string();
    LocalFree(raw);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(code) : out + " (" + std::to_string(code) + ")";
}

// The live requests by id; a callback holds the table's lock while it
// touches its request, and a request leaves the table before it goes.
std::mutex g_liveMutex;
std::map<DWORD_PTR, WinHttpRequest*> g_live;
// Incremented before use, so the first id is 1. Zero stays free to mean "not registered" in the
// destructor, and a callback with context 0 finds no entry.
DWORD_PTR g_nextId = 0;

} // namespace

WinHttpRequest::~WinHttpRequest()
{
    // Must come before the erase: onStatus can set m_closed only while the id is still in the
    // table, and close() waits for that.
    close();
    if (m_id) {
        std::lock_guard lock(g_liveMutex);
        g_live.erase(m_id);
    }
}

Result<void> WinHttpRequest::open(std::string const& method, std::string const& url, std::string const& headers)
{
    std::wstring const wideUrl = wideFromUtf8(url);
    URL_COMPONENTS parts {};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for a pointer into wideUrl and the real length. The
    // pieces are not null-terminated, hence the copies made with explicit lengths.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts))
        return fail(ErrorKind::Network, "URL using bad/illegal format or missing URL");
    bool const secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    std::wstring const host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query string is cracked apart from the path but belongs to the request target: "/v1/x"
    // and "?a=b" go out as "/v1/x?a=b".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    m_host = utf8FromWide(host);
    m_port = parts.nPort;

    m_session = WinHttpOpen(L"Kestrel", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
        WINHTTP_FLAG_ASYNC);
    if (!m_session)
        return fail(ErrorKind::Network, "WinHttpOpen: " + systemText(GetLastError()));
    // Deadlines are kept by wait(); WinHTTP's own limits are off.
    WinHttpSetTimeouts(m_session, 0, 0, 0, 0);
    // Set on the session before the other handles are opened, because they inherit the callback
    // from it.
    if (WinHttpSetStatusCallback(m_session, &WinHttpRequest::onStatus,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0)
        == WINHTTP_INVALID_STATUS_CALLBACK)
        return fail(ErrorKind::Network, "WinHttpSetStatusCallback: " + systemText(GetLastError()));
    m_connection = WinHttpConnect(m_session, host.c_str(), parts.nPort, 0);
    if (!m_connection)
        return fail(ErrorKind::Network, "WinHttpConnect: " + systemText(GetLastError()));
    std::wstring const verb = wideFromUtf8(method);
    m_request = WinHttpOpenRequest(m_connection, verb.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!m_request)
        return fail(ErrorKind::Network, "WinHttpOpenRequest: " + systemText(GetLastError()));
    {
        std::lock_guard lock(g_liveMutex);
        m_id = ++g_nextId;
        g_live[m_id] = this;
    }
    // Set here and not left to send(), so that the closing callback finds this object even when
    // open() fails further down or no step is started.
    DWORD_PTR context = m_id;
    WinHttpSetOption(m_request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    // Redirects are not followed, as in the curl build.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(m_request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    std::wstring const wideHeaders = wideFromUtf8(headers);
    if (!wideHeaders.empty()
        && !WinHttpAddRequestHeaders(m_request, wideHeaders.c_str(), static_cast<DWORD>(wideHeaders.size()),
            WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return fail(ErrorKind::Network, "WinHttpAddRequestHeaders: " + systemText(GetLastError()));
    return {};
}

WinHttpRequest::Outcome WinHttpRequest::send(std::string const& body, Clock::time_point deadline)
{
    {
        std::lock_guard lock(m_mutex);
        // Cleared before the call starts, since the completion may arrive before the call returns.
        // Clearing it afterwards could erase that completion and leave wait() sleeping until the
        // deadline. The lock is released first because WinHTTP may run onStatus on this very
        // thread, and it takes the same mutex.
        m_stepDone = false;
    }
    auto const size = static_cast<DWORD>(body.size());
    // The body is passed by pointer, not copied here, so the caller keeps it alive while the
    // request may still use it, even after a timeout.
    if (!WinHttpSendRequest(m_request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
            size ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA, size, size, m_id)) {
        std::lock_guard lock(m_mutex);
        m_error = GetLastError();
        return Outcome::Failed;
    }
    return wait(deadline);
}

WinHttpRequest::Outcome WinHttpRequest::receiveHeaders(Clock::time_point deadline)
{
    {
        std::lock_guard lock(m_mutex);
        m_stepDone = false;
    }
    if (!WinHttpReceiveResponse(m_request, nullptr)) {
        std::lock_guard lock(m_mutex);
        m_error = GetLastError();
        return Outcome::Failed;
    }
    return wait(deadline);
}

WinHttpRequest::Outcome WinHttpRequest::read(char* buffer, size_t size, size_t& read, Clock::time_point deadline)
{
    read = 0;
    // First how much has arrived, then exactly that much: a read for more
    // may wait until the buffer is full (Wine's does), which would hold back
    // a streamed reply and hide a stall.
    {
        std::lock_guard lock(m_mutex);
        m_stepDone = false;
        m_bytes = 0;
    }
    // In asynchronous mode the count comes through the callback, so no output pointer is passed;
    // the same holds for WinHttpReadData below.
    if (!WinHttpQueryDataAvailable(m_request, nullptr)) {
        std::lock_guard lock(m_mutex);
        m_error = GetLastError();
        return Outcome::Failed;
    }
    if (Outcome const waited = wait(deadline); waited != Outcome::Done)
        return waited;
    DWORD available;
    {
        std::lock_guard lock(m_mutex);
        available = m_bytes;
        m_stepDone = false;
        m_bytes = 0;
    }
    if (available == 0)
        return Outcome::Done; // the end of the body
    // With 100000 bytes available and a buffer of 65536, this reads 65536 and leaves 34464 for the
    // next call.
    if (!WinHttpReadData(m_request, buffer, static_cast<DWORD>(std::min<size_t>(size, available)), nullptr)) {
        std::lock_guard lock(m_mutex);
        m_error = GetLastError();
        return Outcome::Failed;
    }
    Outcome const outcome = wait(deadline);
    if (outcome == Outcome::Done) {
        std::lock_guard lock(m_mutex);
        read = m_bytes;
    }
    return outcome;
}

WinHttpRequest::Outcome WinHttpRequest::wait(Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    bool const ended = m_changed.wait_until(lock, deadline, [this] { return m_stepDone || m_cancelled.load(); });
    // Checked first, so a cancel wins over a step that completed or timed out at the same moment.
    if (m_cancelled.load())
        return Outcome::Cancelled;
    if (!ended)
        return Outcome::TimedOut;
    // No step resets m_error, so after one failure later waits that complete report Failed too.
    return m_error ? Outcome::Failed : Outcome::Done;
}

long WinHttpRequest::status() const
{
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(m_request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
        &status, &size, WINHTTP_NO_HEADER_INDEX);
    return static_cast<long>(status);
}

std::string WinHttpRequest::statusLine() const
{
    DWORD size = 0;
    WinHttpQueryHeaders(m_request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
        &size, WINHTTP_NO_HEADER_INDEX);
    // The sizing call gives bytes including the terminator, the successful one bytes without it.
    // "Bad Gateway" gives 24 and then 22, so the text is cut to 11 characters.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!size
        || !WinHttpQueryHeaders(m_request, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
            WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(size / sizeof(wchar_t));
    if (text.empty())
        return {};
    return std::to_string(status()) + " " + utf8FromWide(text);
}

std::string WinHttpRequest::errorText() const
{
    DWORD error;
    {
        std::lock_guard lock(const_cast<std::mutex&>(m_mutex));
        error = m_error;
    }
    std::string const where = m_host + " port " + std::to_string(m_port);
    switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "Failed to connect to " + where + ": Couldn't connect to server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "Could not resolve host: " + m_host;
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return "transfer closed with outstanding read data remaining";
    case ERROR_WINHTTP_TIMEOUT:
        return "Operation timed out";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
        return "SSL certificate problem: " + systemText(error);
    default:
        return systemText(error);
    }
}

void WinHttpRequest::cancel()
{
    m_cancelled.store(true);
    {
        // Without this lock the notification could fall between a waiter's check of the flag and
        // its going to sleep, and be lost until the deadline.
        std::lock_guard lock(m_mutex);
    }
    m_changed.notify_all();
}

void WinHttpRequest::close()
{
    if (m_request) {
        WinHttpCloseHandle(m_request);
        m_request = nullptr;
        // The request's last callback; after it WinHTTP touches nothing of ours.
        std::unique_lock lock(m_mutex);
        // Bounded, so a closing callback that does not come delays destruction by 10 seconds at
        // most.
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_closed; });
    }
    if (m_connection)
        WinHttpCloseHandle(m_connection);
    if (m_session)
        WinHttpCloseHandle(m_session);
    m_connection = m_session = nullptr;
}

void CALLBACK WinHttpRequest::onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length)
{
    // Held for the whole callback, so the destructor's erase, and with it the end of the object,
    // waits until this call is done.
    std::lock_guard live(g_liveMutex);
    auto found = g_live.find(context);
    if (found == g_live.end())
        return;
    WinHttpRequest* self = found->second;
    // Notified under the lock: once the owner sees the step done it may go
    // away, and this callback no longer touches it after unlocking.
    std::lock_guard lock(self->m_mutex);
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        self->m_stepDone = true;
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        self->m_bytes = length;
        self->m_stepDone = true;
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        // Here the count is in the DWORD that info points to; for a completed read it is the
        // length argument.
        self->m_bytes = *static_cast<DWORD*>(info);
        self->m_stepDone = true;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        self->m_error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        // An error also ends the step, so the waiter wakes at once and finds m_error set.
        self->m_stepDone = true;
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        self->m_closed = true;
        break;
    default:
        return;
    }
    self->m_changed.notify_all();
}

} // namespace kestrel::gemini
