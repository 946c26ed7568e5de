/*
 * Runs a loopback HTTP proxy on background threads: start() binds the socket and launches an
 * accept thread, which gives each client its own thread running serve(). That reads the request
 * head, records its first line, then refuses it, tunnels it or rewrites it for the origin, and
 * relay() carries the remaining bytes. m_mutex guards the recorded lines and the list of
 * connection threads. The accept, head-reading and relay loops poll for at most 100 ms at a time,
 * so they notice m_stopping soon after stop() sets it.
 */
#include "LoopbackProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace kestrel::testing {

namespace {

bool sendAll(int fd, char const* data, size_t size)
{
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of a SIGPIPE that would end the test process.
        ssize_t const n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sendAll(int fd, std::string const& text) { return sendAll(fd, text.data(), text.size()); }

// A TCP connection to 127.0.0.1:port (loopback only), or -1.
int connectLoopback(std::string const& host, int port)
{
    // The host is compared as text and never resolved, so "::1" or any other name is refused here
    // and serve() answers 502.
    if (host != "127.0.0.1" && host != "localhost")
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// "host:port" into its parts; false when it is not that.
bool splitHostPort(std::string const& text, std::string& host, int& port)
{
    auto const colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    host = text.substr(0, colon);
    // stoi throws when there are no leading digits or the number overflows an int; both count as a
    // failed split.
    try {
        port = std::stoi(text.substr(colon + 1));
    } catch (...) {
        return false;
    }
    return port > 0 && port < 65536;
}

bool startsWithNoCase(std::string const& text, std::string const& prefix)
{
    // The size test must come first, because std::equal reads prefix.size() characters from text.
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(),
            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

// Copies bytes both ways until either side closes or `stopping` is set.
void relay(int a, int b, std::atomic<bool> const& stopping)
{
    char buffer[16384];
    pollfd fds[2] = { { a, POLLIN, 0 }, { b, POLLIN, 0 } };
    while (!stopping) {
        int const ready = ::poll(fds, 2, 100);
        if (ready < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors are read too, so that recv() reports them and ends the loop.
            // After a poll timeout revents is 0 and nothing is read.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t const n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || !sendAll(fds[1 - i].fd, buffer, static_cast<size_t>(n)))
                    return;
            }
        }
    }
}

} // namespace

LoopbackProxy::~LoopbackProxy() { stop(); }

int LoopbackProxy::start(int port)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listen < 0)
        return -1;
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname() overwrites addr with the bound address, which is how the port picked for a
    // request of 0 reaches the return value.
    socklen_t length = sizeof addr;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 16) != 0
        || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return -1;
    }
    // Must be reset before the thread starts, or after an earlier stop() the accept loop would
    // exit at once.
    m_stopping = false;
    m_acceptor = std::thread([this] { acceptLoop(); });
    return ntohs(addr.sin_port);
}

void LoopbackProxy::stop()
{
    m_stopping = true;
    // The acceptor is joined first, so no connection thread can be added once the list is taken
    // below.
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> connections;
    {
        // The threads are moved out under the lock but joined without it: serve() locks m_mutex to
        // record its request, and joining while holding it could deadlock.
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& t : connections)
        t.join();
    // Closed last, since acceptLoop() polls this descriptor until it is joined. A second stop()
    // finds nothing to join or close.
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
}

std::vector<std::string> LoopbackProxy::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void LoopbackProxy::clear()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void LoopbackProxy::acceptLoop()
{
    while (!m_stopping) {
        pollfd fd { m_listen, POLLIN, 0 };
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        int const client = ::accept(m_listen, nullptr, nullptr);
        if (client < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // Finished threads stay in the list until stop() joins them.
        m_connections.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

void LoopbackProxy::serve(int client)
{
    // The request head, and whatever came after it in the same reads.
    std::string data;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        pollfd fd { client, POLLIN, 0 };
        // Checked before each read, so a head that never ends is dropped once more than 65536
        // bytes are held.
        if (m_stopping || data.size() > 65536)
            return;
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        ssize_t const n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        data.append(buffer, static_cast<size_t>(n));
    }
    // With no headers at all, head is just the request line and its CRLF, so the substr() past
    // them below starts exactly at the end and yields an empty string instead of throwing.
    std::string const head = data.substr(0, headEnd + 2); // keeps the last header's CRLF
    std::string const rest = data.substr(headEnd + 4);
    std::string const requestLine = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(requestLine);
    }
    // Tested after recording, so refused requests also show up in requests().
    if (m_refuse) {
        sendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }

    std::istringstream line(requestLine);
    std::string method, target, version;
    line >> method >> target >> version;
    std::string host;
    int port = 0;
    std::string forwarded;
    if (method == "CONNECT") {
        if (!splitHostPort(target, host, port)) {
            sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            return;
        }
    } else {
        // Absolute form: http://host:port/path -> origin form for the server.
        std::string const scheme = "http://";
        if (target.rfind(scheme, 0) != 0) {
            sendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        auto const slash = target.find('/', scheme.size());
        std::string const authority = target.substr(scheme.size(), slash - scheme.size());
        std::string const path = slash == std::string::npos ? "/" : target.substr(slash);
        // An authority without a usable port is taken whole as the host: "localhost" goes to port
        // 80, while "localhost:99999" fails the host check in connectLoopback() and gets 502.
        if (!splitHostPort(authority, host, port)) {
            host = authority;
            port = 80;
        }
        // The headers without the connection ones: one request per
        // connection, so every request of a client shows up here.
        forwarded = method + " " + path + " " + version + "\r\n";
        std::istringstream headers(head.substr(requestLine.size() + 2));
        for (std::string header; std::getline(headers, header);) {
            if (!header.empty() && header.back() == '\r')
                header.pop_back();
            if (header.empty() || startsWithNoCase(header, "connection:") || startsWithNoCase(header, "proxy-connection:"))
                continue;
            forwarded += header + "\r\n";
        }
        forwarded += "Connection: close\r\n\r\n" + rest;
    }

    int const origin = connectLoopback(host, port);
    if (origin < 0) {
        sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // The 200 goes out only once the origin is connected. Bytes the client sent right behind its
    // CONNECT head are already in rest, so they must be passed on before relay() reads anything
    // newer.
    bool const sent = method == "CONNECT"
        ? sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && (rest.empty() || sendAll(origin, rest))
        : sendAll(origin, forwarded);
    if (sent)
        relay(client, origin, m_stopping);
    ::close(origin);
}

} // namespace kestrel::testing
