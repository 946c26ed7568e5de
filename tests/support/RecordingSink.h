#pragma once

// An event sink that keeps every event the engine emits, in order, for a test
// to read or to wait for.

#include "engine/Bridge.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel::test {

class RecordingSink final : public engine::EventSink {
public:
    struct Event {
        std::string name;
        engine::BridgeJson args;
    };

    void emit(std::string const& name, engine::BridgeJson args) override
    {
        std::lock_guard lock(m_mutex);
        if (name == "set-session-id" && args.is_array() && !args.empty() && args[0].is_string())
            m_sessionId = args[0].get<std::string>();
        m_events.push_back(Event { name, std::move(args) });
        m_changed.notify_all();
    }

    std::vector<Event> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (auto const& e : events())
            out.push_back(e.name);
        return out;
    }

    // The ChatMessageEvent objects of every "chat-message", in order.
    std::vector<engine::BridgeJson> chat() const
    {
        std::vector<engine::BridgeJson> out;
        for (auto const& e : events())
            if (e.name == "chat-message")
                out.push_back(e.args.at(0));
        return out;
    }

    size_t count(std::string const& name) const
    {
        size_t n = 0;
        for (auto const& e : events())
            n += e.name == name;
        return n;
    }

    // Waits until `predicate(events)` holds; false after the timeout.
    template<typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return predicate(m_events); });
    }

    // Waits until `n` "chat-message" events have arrived; false after the
    // timeout.
    bool waitForChat(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return waitFor(
            [n](std::vector<Event> const& events) {
                size_t seen = 0;
                for (auto const& e : events)
                    seen += e.name == "chat-message";
                return seen >= n;
            },
            timeout);
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

    // The session the page was last told of by "set-session-id" (a new
    // session is told with its first exchange). Kept across clear(), as the
    // page keeps it; "" before any.
    std::string sessionId() const
    {
        std::lock_guard lock(m_mutex);
        return m_sessionId;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::string m_sessionId;
};

} // namespace kestrel::test
