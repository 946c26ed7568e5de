/*
 * Builds the launch event as a form body, posts it with libcurl and prints the outcome.
 * sendUsageReport blocks its thread until the transfer ends or times out; meanwhile libcurl calls
 * appendBody and captureStatus, which fill strings local to that call. No state is shared between
 * calls, so each one stands alone.
 */
#include "app/UsageReport.h"

#include "core/Uuid.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <utility>

namespace kestrel::app {

namespace {

// application/x-www-form-urlencoded value escaping: unreserved bytes stay,
// a space becomes "+", everything else "%XX".
std::string formEscape(std::string const& value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a negative char would shift to a negative index into hex. Byte
    // 0xC3 gives digits 12 and 3, hence "%C3".
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Keeps the reply up to kUsageReplyLimit; past it the transfer is ended.
size_t appendBody(char* data, size_t size, size_t count, void* user)
{
    auto& body = *static_cast<std::string*>(user);
    // A reply of exactly the limit still passes. Returning 0 for a non-empty chunk makes libcurl
    // stop with CURLE_WRITE_ERROR, which sendUsageReport reports as a reply that is too large.
    if (body.size() + size * count > kUsageReplyLimit)
        return 0;
    body.append(data, size * count);
    return size * count;
}

// Keeps the last status line ("HTTP/1.1 200 OK") of the response headers.
size_t captureStatus(char* data, size_t size, size_t count, void* user)
{
    // libcurl passes one header line per call, not NUL-terminated, so the length has to come from
    // the arguments. An interim response has a status line of its own, which the final one
    // replaces.
    std::string line(data, size * count);
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        *static_cast<std::string*>(user) = line;
    }
    return size * count;
}

} // namespace

std::string usageReportBody(std::string const& clientId, std::string const& propertyId)
{
    std::array<std::pair<char const*, std::string>, 6> const fields { {
        { "cid", clientId },
        { "ea", "program_open" },
        { "ec", "program" },
        { "t", "event" },
        { "tid", propertyId },
        { "v", "1" },
    } };
    std::string body;
    for (auto const& [key, value] : fields) {
        if (!body.empty())
            body += '&';
        body += key;
        body += '=';
        // Only values are escaped; the keys are plain letters that need none.
        body += formEscape(value);
    }
    return body;
}

void sendUsageReport(UsageReportTarget const& target, std::ostream& out, std::ostream& err)
{
    std::string url = target.host + "/collect";
    std::string body = usageReportBody(uuid::v4(), target.propertyId);
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        err << "Error sending event to Google Analytics: Post \"" + url + "\": cannot create an HTTP client\n";
        return;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    std::string response;
    std::string statusLine;
    // Starts zeroed, so an empty first character later means libcurl left no detail and the
    // generic text for the code is used.
    std::array<char, CURL_ERROR_SIZE> errorBuffer {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    // libcurl keeps this pointer instead of copying the body, so `body` must stay alive and
    // unchanged until the transfer is over. The same holds for the header list and the error
    // buffer.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, captureStatus);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &statusLine);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer.data());
    // Keeps libcurl from using signals for timeouts, which is unsafe in a process with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(target.timeout.count()));
    CURLcode code = curl_easy_perform(curl.get());
    // An HTTP error status such as 404 is still CURLE_OK here, so it is printed as a normal reply
    // with its code.
    if (code != CURLE_OK) {
        std::string reason = code == CURLE_WRITE_ERROR
            ? "reply larger than " + std::to_string(kUsageReplyLimit / 1024) + " KiB"
            : errorBuffer[0] ? errorBuffer.data()
                             : curl_easy_strerror(code);
        err << "Error sending event to Google Analytics: Post \"" + url + "\": " + reason + "\n"
            << std::flush;
        return;
    }
    // "HTTP/1.1 200 OK" -> "200 OK"; HTTP/2 sends no reason phrase.
    std::string status = statusLine;
    if (auto space = status.find(' '); space != std::string::npos)
        status = status.substr(space + 1);
    out << "resp: " + response + "\ncode:" + status + "\n"
        << std::flush;
}

} // namespace kestrel::app
