// Servers for the network tests, on 127.0.0.1 only: each accepted
// connection is handed to a script (a function of the peer) on the server's
// thread of its own, in plain TCP or in TLS with a certificate the test made with the
// openssl tool. The peer reads up to a marker or a count and writes bytes.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

class Peer {
public:
    Peer(int fd, SSL* ssl) : fd(fd), ssl(ssl) {}
    // Bytes until marker (included) arrived, or the peer closed / 5 s passed.
    std::string ReadUntil(const std::string& marker)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (buffered.find(marker) == std::string::npos && std::chrono::steady_clock::now() < end)
            if (!Fill()) break;
        size_t at = buffered.find(marker);
        size_t n = at == std::string::npos ? buffered.size() : at + marker.size();
        std::string out = buffered.substr(0, n);
        buffered.erase(0, n);
        return out;
    }
    std::string ReadCount(size_t count)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (buffered.size() < count && std::chrono::steady_clock::now() < end)
            if (!Fill()) break;
        std::string out = buffered.substr(0, count);
        buffered.erase(0, out.size());
        return out;
    }
    // A whole request: its head and a Content-Length body.
    std::string ReadRequest()
    {
        std::string head = ReadUntil("\r\n\r\n");
        size_t cl = head.find("Content-Length: ");
        if (cl != std::string::npos) head += ReadCount(std::stoul(head.substr(cl + 16)));
        return head;
    }
    void Write(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            int n = ssl ? SSL_write(ssl, bytes.data() + sent, int(bytes.size() - sent))
                        : int(send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
            if (n <= 0) return;
            sent += size_t(n);
        }
    }
    void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    bool Closed()  // whether the client closed its side (waits up to 5 s)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end)
            if (!Fill()) return true;
        return false;
    }

private:
    bool Fill()
    {
        pollfd p = {fd, POLLIN, 0};
        if (!(ssl && SSL_pending(ssl) > 0) && poll(&p, 1, 100) <= 0) return true;
        char buf[4096];
        int n = ssl ? SSL_read(ssl, buf, sizeof buf) : int(recv(fd, buf, sizeof buf, 0));
        if (n <= 0) return false;
        buffered.append(buf, size_t(n));
        return true;
    }
    int fd;
    SSL* ssl;
    std::string buffered;
};

// A self-signed certificate (for 127.0.0.1 and localhost unless names say otherwise).
struct Certificate {
    std::string cert, key;
    static Certificate Make(const std::string& dir, const std::string& name,
                            const std::string& names = "IP:127.0.0.1,DNS:localhost")
    {
        Certificate c{dir + "/" + name + ".crt", dir + "/" + name + ".key"};
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vx-test"
                          " -addext subjectAltName=" + names + " -keyout '" +
                          c.key + "' -out '" + c.cert + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) c.cert.clear();
        return c;
    }
};

class Server {
public:
    using Script = std::function<void(Peer&)>;
    // tls: null for plain TCP. Serves at most maxConnections connections.
    Server(Script script, const Certificate* tls = nullptr, int maxConnections = 8) : script(std::move(script))
    {
        if (tls) {
            ctx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_file(ctx, tls->cert.c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx, tls->key.c_str(), SSL_FILETYPE_PEM);
        }
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        listen(fd, 8);
        worker = std::thread([this, maxConnections] {
            for (int i = 0; i < maxConnections && !stopping; ++i) {
                pollfd p = {fd, POLLIN, 0};
                while (!stopping && poll(&p, 1, 50) <= 0) {}
                if (stopping) return;
                int c = accept(fd, nullptr, nullptr);
                if (c < 0) return;
                accepted++;
                handlers.emplace_back([this, c] { Serve(c); });
            }
        });
    }
    ~Server()
    {
        stopping = true;
        worker.join();
        for (auto& h : handlers) h.join();
        close(fd);
        if (ctx) SSL_CTX_free(ctx);
    }
    int port = 0;
    std::atomic<int> accepted{0}, tlsFailures{0};

private:
    void Serve(int c)
    {
        SSL* ssl = nullptr;
        if (ctx) {
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) != 1) {
                tlsFailures++;
                SSL_free(ssl);
                close(c);
                return;
            }
        }
        Peer peer(c, ssl);
        script(peer);
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        close(c);
    }
    Script script;
    std::vector<std::thread> handlers;  // one per connection (worker thread only until joined)
    SSL_CTX* ctx = nullptr;
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

}  // namespace nettest
