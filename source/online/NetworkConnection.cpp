// NetworkConnection: sockets through Asio, TLS through OpenSSL on the
// connected descriptor. The socket stays non-blocking after the connect, so
// a poll never blocks the network thread; writes wait in 100 ms slices.
#include "online/NetworkConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

namespace {
bool isAddressLiteral(const std::string& host)
{
    asio::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// What the game is told when the peer's certificate was refused.
std::string certificateFailure(long verify)
{
    switch (verify) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "self-signed certificate";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "certificate for another host";
    case X509_V_ERR_CERT_HAS_EXPIRED: return "certificate expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "certificate not yet valid";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_CERT_UNTRUSTED: return "certificate not trusted";
    // Codes without a text of their own still carry OpenSSL's description, so the reason is not
    // lost.
    default: return std::string("certificate refused (") + X509_verify_cert_error_string(verify) + ")";
    }
}

// Whether the handshake accepted the peer's certificate; if not, failure
// says why.
bool certificateAccepted(SSL* ssl, std::string& failure)
{
    // The result is still X509_V_OK when the handshake ended before a certificate was checked, for
    // example on a timeout. failure is then left untouched and the caller's return code is all
    // there is.
    long verify = SSL_get_verify_result(ssl);
    if (verify == X509_V_OK) return true;
    failure = certificateFailure(verify);
    return false;
}

// Deadlines are built on the steady clock, so a change of the system time neither stretches nor
// cuts a wait.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

std::shared_ptr<NetworkConnection> NetworkConnection::Create(NetReceiveBuffer* buffer, bool useTLS)
{
    // The constructor is private, which std::make_shared could not reach, hence the plain new.
    return std::shared_ptr<NetworkConnection>(new NetworkConnection(buffer, useTLS));
}

NetworkConnection::NetworkConnection(NetReceiveBuffer* buffer, bool tls)
    : useTLS(tls), socket(io), receiveBuffer(buffer)
{
}

NetworkConnection::~NetworkConnection()
{
    if (ssl != nullptr) {
        // The close_notify needs the descriptor, so it goes out before the socket is closed.
        // SSL_set_fd does not hand the descriptor over, so SSL_free leaves it open and the socket
        // closes it exactly once.
        if (connected) SSL_shutdown(ssl);  // one non-blocking close_notify
        SSL_free(ssl);
    }
    asio::error_code ec;
    socket.close(ec);
    connected = false;
    // Runs last, when the socket is closed and IsConnected is already false. It also runs for a
    // connection whose Connect failed or was never called.
    if (closedCallback) closedCallback(closedCallbackArg);
}

// Returns 1 when the socket is ready, 0 when the time is up and -1 on a raised stop flag or a poll
// error. The slices let the flag be seen soon: a 250 ms wait polls for at most 100, 100 and then
// 50 ms, testing stop before each.
int NetworkConnection::WaitFor(short events, int timeoutMs, const std::atomic<bool>& stop)
{
    long long deadline = nowMs() + timeoutMs;
    for (;;) {
        if (stop.load()) return -1;
        long long left = deadline - nowMs();
        if (left <= 0) return 0;
        pollfd p = {socket.native_handle(), events, 0};
        int r = ::poll(&p, 1, int(left < 100 ? left : 100));
        // poll also reports error and hang-up conditions here, so 1 means that the next socket
        // call will not have to wait, not that it will succeed.
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return -1;
    }
}

int NetworkConnection::Connect(const std::string& host, int port, int timeoutMs, const NetworkTLSSettings& tls,
                               const std::atomic<bool>& stop)
{
    if (timeoutMs <= 0) timeoutMs = 5000;
    // One deadline covers resolving, all connection attempts and the TLS handshake; a slow early
    // step leaves less time for the later ones.
    long long deadline = nowMs() + timeoutMs;
    asio::error_code ec;
    asio::ip::tcp::resolver resolver(io);
    // The mask keeps the port within 16 bits: 65616 is looked up as 80.
    auto endpoints = resolver.resolve(host, std::to_string(port & 0xFFFF), ec);
    if (ec) return -21;
    bool timedOut = false;
    for (const auto& entry : endpoints) {
        // Each address gets a fresh socket, since the previous attempt may have left this one open
        // and half connected.
        socket.close(ec);
        socket.open(entry.endpoint().protocol(), ec);
        if (ec) continue;
        socket.non_blocking(true, ec);
        socket.connect(entry.endpoint(), ec);
        if (ec == asio::error::in_progress || ec == asio::error::would_block) {
            long long left = deadline - nowMs();
            int w = left > 0 ? WaitFor(POLLOUT, int(left), stop) : 0;
            if (w <= 0) {
                timedOut = w == 0;
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            // Writability only says that the attempt has finished. SO_ERROR tells whether it
            // succeeded, and ec, still "in progress" from the connect call, is cleared only then.
            getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) continue;
            ec.clear();
        }
        if (!ec) break;
    }
    // After the loop a set ec means that no address worked, because a successful attempt leaves
    // the loop with ec clear. An empty address list is caught by the socket never having been
    // opened.
    if (!socket.is_open() || ec) {
        socket.close(ec);
        return timedOut ? -18 : -21;
    }
    if (useTLS) {
        context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        context->set_verify_mode(asio::ssl::verify_peer, ec);
        if (!ec) {
            if (tls.caBundle.empty()) context->set_default_verify_paths(ec);
            else context->load_verify_file(tls.caBundle, ec);
        }
        if (ec) return -21;
        ssl = SSL_new(context->native_handle());
        if (ssl == nullptr) return -21;
        // Partial writes let SSL_write return after part of the data, which Write then counts as
        // progress. The second mode allows a retry from a different buffer address.
        SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // Refuses wildcards that cover only part of a label, such as "w*.example.com";
        // "*.example.com" still matches.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        bool literal = isAddressLiteral(host);
        // The expected peer must be set before SSL_connect, because the check is part of the
        // handshake's verification. Without it a valid certificate for any other host would pass.
        int named = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                            : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        // SNI carries host names only, so an address literal is not sent.
        if (!literal) SSL_set_tlsext_host_name(ssl, host.c_str());
        if (named != 1 || SSL_set_fd(ssl, socket.native_handle()) != 1) return -21;
        // The non-blocking handshake is repeated until it completes, waiting in between for
        // whichever direction OpenSSL asks for. An early return leaves ssl allocated; the
        // destructor frees it and, as connected is still false, sends no close_notify.
        for (;;) {
            int r = SSL_connect(ssl);
            if (r == 1) break;
            int e = SSL_get_error(ssl, r);
            long long left = deadline - nowMs();
            if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || left <= 0) {
                certificateAccepted(ssl, failure);
                ERR_clear_error();
                return left <= 0 ? -18 : -21;
            }
            int w = WaitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, int(left), stop);
            if (w <= 0) return w == 0 ? -18 : -21;
        }
        if (!certificateAccepted(ssl, failure)) return -21;
    }
    connected = true;
    return 0;
}

// Sends everything or fails. The timeout starts anew at each stall, so it limits the time without
// progress, not the whole call. With 10 bytes of which the socket takes 4, the next round offers
// the remaining 6.
int NetworkConnection::Write(const uint8_t* bytes, int32_t length, int timeoutMs, const std::atomic<bool>& stop)
{
    int32_t sent = 0;
    while (sent < length) {
        int n;
        short waitFor = POLLOUT;
        if (ssl != nullptr) {
            n = SSL_write(ssl, bytes + sent, length - sent);
            if (n <= 0) {
                int e = SSL_get_error(ssl, n);
                if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) {
                    ERR_clear_error();
                    return -3;
                }
                // TLS may have to read before it can go on writing, so the wait follows OpenSSL's
                // request.
                waitFor = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                n = 0;
            }
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the process.
            ssize_t r = ::send(socket.native_handle(), bytes + sent, size_t(length - sent), MSG_NOSIGNAL);
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -3;
            n = r < 0 ? 0 : int(r);
        }
        sent += n;
        if (n == 0) {
            int w = WaitFor(waitFor, timeoutMs, stop);
            if (w == 0) return -5;
            if (w < 0) return -3;
        }
    }
    return length;
}

int NetworkConnection::Poll()
{
    if (!connected) return 0;
    int32_t capacity = 0;
    uint8_t* at = NetReceiveBuffer_beginWrite(receiveBuffer, &capacity);
    int result = 0;
    if (capacity > 0) {
        if (ssl != nullptr) {
            // The read is tried without polling the descriptor first: OpenSSL may hold decrypted
            // bytes from an earlier record while the socket itself shows nothing.
            int n = SSL_read(ssl, at, capacity);
            if (n > 0) result = n;
            else {
                int e = SSL_get_error(ssl, n);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) result = -1;
                ERR_clear_error();
            }
        } else {
            ssize_t n = ::recv(socket.native_handle(), at, size_t(capacity), MSG_DONTWAIT);
            // A recv of 0 is the peer's orderly end of stream. It can't be mistaken for a
            // zero-length read, since capacity is above 0 here.
            if (n > 0) result = int(n);
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) result = -1;
        }
    }
    // Every beginWrite is paired with an endWrite, with 0 bytes when nothing was read, the stream
    // ended or there was no room.
    NetReceiveBuffer_endWrite(receiveBuffer, result > 0 ? result : 0);
    return result;
}
