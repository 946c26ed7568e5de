#pragma once

// The launch usage report: one form-encoded POST to <host>/collect each time
// the page has loaded, carrying only a fresh random client id, the event
// "program_open" and the property id. Nothing waits for it; failures end in
// one diagnostic line.

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace kestrel::app {

struct UsageReportTarget {
    std::string host;       // e.g. "https://www.google-analytics.com"
    std::string propertyId; // "G-" followed by ten characters
    // The whole request; a collector that does not answer in time is given up.
    std::chrono::milliseconds timeout { std::chrono::seconds(10) };
};

// The most of a collector's reply that is read; a longer one ends the
// request with an error.
inline constexpr size_t kUsageReplyLimit = size_t(64) << 10;

// The form body, keys in ascending order: cid, ea, ec, t, tid, v.
std::string usageReportBody(std::string const& clientId, std::string const& propertyId);

// Sends one report with a new version-4 client id. Writes
// "resp: <body>\ncode:<status line>\n" to `out`, or
// "Error sending event to Google Analytics: <error>\n" to `err`.
void sendUsageReport(UsageReportTarget const& target, std::ostream& out, std::ostream& err);

} // namespace kestrel::app
