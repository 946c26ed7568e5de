#pragma once

// The byte-bounded queue between a stream's transfer thread and its consumer
// (see Stream in Client.h): the transfer thread pushes decoded events and
// ends the queue once; next() takes them in order. While more than the limit
// waits the transfer pauses, and it goes on once the consumer has taken the
// queue under half of it. Every member is safe to call from either thread.

#include "gemini/Chunk.h"
#include "gemini/SseParser.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrel::gemini {

class ChunkQueue {
public:
    // `wakeTransfer` (may be empty) is called, outside the lock, when the
    // consumer has made room for a paused transfer.
    ChunkQueue(size_t limitBytes, std::function<void()> wakeTransfer = {});

    // Consumer: the next item, waiting for one; nullopt once the queue is
    // cancelled, or ended and empty.
    std::optional<Result<Chunk>> next();
    // Either thread: next() answers nullopt from now on and nothing more is
    // queued; a waiting next() or waitForRoom() returns.
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }

    // Transfer thread: decodes one framed event into the queue (sized by its
    // text); false once cancelled, to stop the parser.
    bool pushEvent(SseEvent const& event);
    // Transfer thread: the last item (an error, unless cancelled), then the end.
    void finish(std::optional<Error> error);

    // Transfer thread, for a transport that keeps unread bytes itself: true
    // (and paused) when the queue is over its limit.
    bool pauseIfFull();
    // Transfer thread: whether pauseIfFull() paused it and room has come
    // since; clears the pause when so.
    bool resumeIfRoom();
    bool paused();
    // Transfer thread, for a transport that can just stop reading: while the
    // queue is over its limit, waits (paused) until it is under half or cancelled.
    void waitForRoom();

private:
    struct Item {
        Result<Chunk> value;
        size_t bytes;
    };

    size_t const m_highBytes;
    size_t const m_lowBytes;
    std::function<void()> const m_wakeTransfer;

    std::atomic<bool> m_cancelled { false };
    std::mutex m_mutex;
    std::condition_variable m_ready; // items for next(), room for waitForRoom()
    std::deque<Item> m_items;        // guarded by m_mutex
    size_t m_queuedBytes { 0 };      // guarded by m_mutex
    bool m_paused { false };         // guarded by m_mutex
    bool m_finished { false };       // guarded by m_mutex
};

} // namespace kestrel::gemini
