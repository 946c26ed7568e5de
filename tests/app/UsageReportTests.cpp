// The launch usage report: its body, its collector and how it gives up.

#include "app/UsageReport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace kestrel;

namespace {

TEST(UsageReport, BodyHasTheSixFieldsInKeyOrder)
{
    EXPECT_EQ(app::usageReportBody("11111111-2222-4333-8444-555555555555", "G-ABCDEFGH12"),
        "cid=11111111-2222-4333-8444-555555555555&ea=program_open&ec=program&t=event&tid=G-ABCDEFGH12&v=1");
}

TEST(UsageReport, PostsToTheCollectorWithAFreshClientIdEachTime)
{
    httplib::Server collector;
    // Handlers run on the server's threads, so they add to received under this lock. The test
    // reads it without the lock, which is right only after the join.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> received; // content type, body
    collector.Post("/collect", [&](httplib::Request const& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        received.emplace_back(req.get_header_value("Content-Type"), req.body);
        res.set_content("collected", "text/plain");
    });
    // Binding apart from listening makes the chosen port known before the serving thread starts,
    // so the target address can be built from it.
    int port = collector.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { collector.listen_after_bind(); });

    app::UsageReportTarget target { "http://127.0.0.1:" + std::to_string(port), "G-TEST000001" };
    std::ostringstream out, err;
    app::sendUsageReport(target, out, err);
    app::sendUsageReport(target, out, err);
    collector.stop();
    serving.join();

    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(), "resp: collected\ncode:200 OK\nresp: collected\ncode:200 OK\n");
    ASSERT_EQ(received.size(), 2u);
    // The pattern fixes the digit 4 and one of 8, 9, a or b where a random version 4 UUID has
    // them. Its group captures the id, so the two posts can be compared.
    std::regex const shape(
        "cid=([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})&ea=program_open&ec=program&t=event"
        "&tid=G-TEST000001&v=1");
    std::smatch first, second;
    ASSERT_TRUE(std::regex_match(received[0].second, first, shape)) << received[0].second;
    ASSERT_TRUE(std::regex_match(received[1].second, second, shape)) << received[1].second;
    EXPECT_NE(first[1].str(), second[1].str());
    EXPECT_EQ(received[0].first, "application/x-www-form-urlencoded");
}

TEST(UsageReport, SilentOrOversizedCollectorIsGivenUp)
{
    // One collector that never answers in time, one whose reply is too long.
    std::atomic<bool> release { false };
    httplib::Server collector;
    collector.Post("/slow/collect", [&](httplib::Request const&, httplib::Response& res) {
        // Waits up to 500 * 10 ms = 5 s, far beyond the 300 ms the sender is given; release cuts
        // the wait short once the cases are done.
        for (int i = 0; i < 500 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("late", "text/plain");
    });
    collector.Post("/big/collect", [&](httplib::Request const&, httplib::Response& res) {
        // One byte over the limit here and exactly the limit in the next handler, so both sides of
        // the boundary are tested.
        res.set_content(std::string(app::kUsageReplyLimit + 1, 'x'), "text/plain");
    });
    collector.Post("/fits/collect", [&](httplib::Request const&, httplib::Response& res) {
        res.set_content(std::string(app::kUsageReplyLimit, 'y'), "text/plain");
    });
    int port = collector.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { collector.listen_after_bind(); });
    auto base = "http://127.0.0.1:" + std::to_string(port);

    struct Case {
        std::string path;
        char const* err; // prefix after the URL; nullptr: the reply is read
    };
    Case const cases[] = {
        { "/slow", "Operation timed out" },
        { "/big", "reply larger than 64 KiB" },
        { "/fits", nullptr },
    };
    for (auto const& c : cases) {
        // The sender adds "/collect" to the address, so "/slow" reaches the handler for
        // "/slow/collect".
        app::UsageReportTarget target { base + c.path, "G-TEST000001", std::chrono::milliseconds(300) };
        std::ostringstream out, err;
        app::sendUsageReport(target, out, err);
        auto const prefix = "Error sending event to Google Analytics: Post \"" + base + c.path + "/collect\": ";
        if (c.err) {
            EXPECT_EQ(out.str(), "") << c.path;
            EXPECT_TRUE(err.str().starts_with(prefix + c.err)) << err.str();
        } else {
            EXPECT_EQ(err.str(), "") << c.path;
            EXPECT_EQ(out.str(), "resp: " + std::string(app::kUsageReplyLimit, 'y') + "\ncode:200 OK\n");
        }
    }
    // Has to come before stop and join, which would otherwise wait for the slow handler to run out
    // its 5 s.
    release = true;
    collector.stop();
    serving.join();
    EXPECT_EQ(app::UsageReportTarget {}.timeout, std::chrono::seconds(10));
}

TEST(UsageReport, UnreachableCollectorWritesOneErrorLine)
{
    std::ostringstream out, err;
    // Port 1 on the loopback address is expected to have no listener, so the connection fails
    // without any server being set up.
    app::sendUsageReport({ "http://127.0.0.1:1", "G-TEST000001" }, out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(err.str().starts_with("Error sending event to Google Analytics: Post \"http://127.0.0.1:1/collect\": "))
        << err.str();
    auto const text = err.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

} // namespace
