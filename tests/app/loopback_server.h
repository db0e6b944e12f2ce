// A one-thread HTTP server on 127.0.0.1 for the tests: answers each request
// with a fixed status and body, and records the request bodies it received.
#pragma once
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class LoopbackServer {
public:
    LoopbackServer(int status, std::string body, int maxRequests = 4) : status(status), body(std::move(body))
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        listen(fd, 4);
        worker = std::thread([this, maxRequests] {
            for (int i = 0; i < maxRequests && !stopping; ++i) {
                int c = accept(fd, nullptr, nullptr);
                if (c < 0)
                    return;
                Serve(c);
                close(c);
            }
        });
    }
    ~LoopbackServer()
    {
        stopping = true;
        shutdown(fd, SHUT_RDWR);
        close(fd);
        worker.join();
    }
    std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::vector<std::string> received;

private:
    void Serve(int c)
    {
        std::string request;
        char buf[4096];
        size_t headerEnd = std::string::npos, contentLength = 0;
        while (true) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, size_t(n));
            if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
                size_t cl = request.find("Content-Length: ");
                if (cl != std::string::npos && cl < headerEnd)
                    contentLength = std::stoul(request.substr(cl + 16));
            }
            if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + contentLength)
                break;
        }
        received.push_back(headerEnd == std::string::npos ? std::string() : request.substr(headerEnd + 4));
        std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    int fd = -1, port = 0, status;
    std::string body;
    std::atomic<bool> stopping{false};
    std::thread worker;
};
