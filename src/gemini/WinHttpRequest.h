#pragma once

// One WinHTTP request in asynchronous mode, driven step by step from one
// thread: each step (send, receive the headers, read) is started and then
// waited for until it completes, a deadline passes or the owner cancels. Only
// the asynchronous mode lets a wait end at once: a synchronous call blocks
// until WinHTTP's own timeouts. Closing waits for WinHTTP's last callback, so
// no buffer is written after it is gone.

#include "core/Result.h"
#include "core/WideText.h"

#include <windows.h>

#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace kestrel::gemini {

class WinHttpRequest {
public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome { Done,
        Failed,
        TimedOut,
        Cancelled };

    WinHttpRequest() = default;
    ~WinHttpRequest();
    WinHttpRequest(WinHttpRequest const&) = delete;
    WinHttpRequest& operator=(WinHttpRequest const&) = delete;

    // Opens the session (the system proxy applies), the connection and the
    // request. `headers`: "Name: value" lines joined by "\r\n". The error is
    // the transport text (see errorText).
    [[nodiscard]] Result<void> open(std::string const& method, std::string const& url, std::string const& headers);

    Outcome send(std::string const& body, Clock::time_point deadline);
    Outcome receiveHeaders(Clock::time_point deadline);
    // `read` is set to the bytes read: 0 at the end of the body.
    Outcome read(char* buffer, size_t size, size_t& read, Clock::time_point deadline);

    long status() const;
    // "502 Bad Gateway"; "" when the server gave no reason phrase.
    std::string statusLine() const;

    // The error of the last Failed step, as a transport text in the words the
    // curl build uses where there is one ("Failed to connect to ...").
    std::string errorText() const;

    // From any thread: the current and every later step end as Cancelled.
    void cancel();

private:
    Outcome wait(Clock::time_point deadline);
    void close();
    static void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

    // WinHTTP's context value: a number looked up in a table of live
    // requests, so a callback that comes late (Wine may send one after
    // HANDLE_CLOSING) finds nothing instead of a destroyed object.
    DWORD_PTR m_id { 0 };
    HINTERNET m_session { nullptr };
    HINTERNET m_connection { nullptr };
    HINTERNET m_request { nullptr };
    std::string m_host;
    int m_port { 0 };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stepDone { false }; // guarded by m_mutex
    DWORD m_error { 0 };       // guarded by m_mutex
    DWORD m_bytes { 0 };       // guarded by m_mutex
    bool m_closed { false };   // guarded by m_mutex
    std::atomic<bool> m_cancelled { false };
};

} // namespace kestrel::gemini
