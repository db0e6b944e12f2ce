// One host connection of the network layer: plain TCP or TLS (verified
// against the system CA store or the configured bundle, with SNI and a
// host-name check; any failure closes it). Connect, read and write are
// non-blocking with bounded waits, and every wait ends early when the
// caller's stop flag is raised. Used on the network thread only, except
// the callback pointers, which the runtime sets under the thread's mutex.
#pragma once
#include "RuntimeSeam.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>


struct NetworkTLSSettings {
    std::string caBundle;  // PEM file; empty: the system store
};

class NetworkConnection : public std::enable_shared_from_this<NetworkConnection> {
public:
    static std::shared_ptr<NetworkConnection> Create(NetReceiveBuffer* buffer, bool useTLS);
    ~NetworkConnection();

    // 0 connected; -18 timed out; -21 failed (refused, unresolved, TLS).
    int Connect(const std::string& host, int port, int timeoutMs, const NetworkTLSSettings& tls,
                const std::atomic<bool>& stop);
    // length, or -3 (error), -5 (the peer took nothing for timeoutMs).
    int Write(const uint8_t* bytes, int32_t length, int timeoutMs, const std::atomic<bool>& stop);
    // One non-blocking read into the receive buffer: bytes read, 0 nothing
    // now (or the buffer is more than half full), -1 the stream ended.
    int Poll();
    bool IsConnected() const { return connected; }
    // Why the last Connect failed when it can say more than its code; empty otherwise.
    const std::string& Failure() const { return failure; }

    NetworkCallback dataCallback = nullptr;
    void* dataCallbackArg = nullptr;
    NetworkCallback closedCallback = nullptr;
    void* closedCallbackArg = nullptr;
    const bool useTLS;
    std::atomic<bool> notificationPending{false};

private:
    NetworkConnection(NetReceiveBuffer* buffer, bool useTLS);
    int WaitFor(short events, int timeoutMs, const std::atomic<bool>& stop);

    asio::io_context io;
    asio::ip::tcp::socket socket;
    std::unique_ptr<asio::ssl::context> context;
    SSL* ssl = nullptr;
    bool connected = false;
    std::string failure;
    NetReceiveBuffer* receiveBuffer;  // borrowed from the runtime connection
};
