// A raw debug adapter client for the tests: a blocking loopback socket that
// sends framed JSON requests and reads framed messages with a deadline.
#pragma once
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// How long a read waits for what the server must send: a guard against a
// hang, far above what a loaded machine needs. Reads that expect silence
// pass their own short time.
constexpr int kDapWaitMs = 60000;

class DapTestClient {
public:
    explicit DapTestClient(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~DapTestClient() { Close(); }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    bool connected = false;

    void SendRaw(const std::string& bytes) { (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void Send(const Json::Value& message)
    {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        const std::string body = Json::writeString(b, message);
        SendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    int Request(const std::string& command, const Json::Value& arguments = Json::Value())
    {
        Json::Value m;
        m["seq"] = ++seq;
        m["type"] = "request";
        m["command"] = command;
        if (!arguments.isNull())
            m["arguments"] = arguments;
        Send(m);
        return seq;
    }

    // The next message; null on time-out or a closed connection. rawBody gets its text.
    Json::Value Read(int timeoutMs = kDapWaitMs, std::string* rawBody = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t end = buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t colon = buffer.find(':');
                const size_t length = std::stoul(buffer.substr(colon + 1, end - colon - 1));
                if (buffer.size() >= end + 4 + length) {
                    const std::string body = buffer.substr(end + 4, length);
                    buffer.erase(0, end + 4 + length);
                    if (rawBody)
                        *rawBody = body;
                    Json::Value v;
                    std::string errors;
                    Json::CharReaderBuilder rb;
                    std::unique_ptr<Json::CharReader> r(rb.newCharReader());
                    r->parse(body.data(), body.data() + body.size(), &v, &errors);
                    return v;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return Json::Value();
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                return Json::Value();
            char block[4096];
            const ssize_t n = recv(fd, block, sizeof block, 0);
            if (n <= 0)
                return Json::Value();
            buffer.append(block, size_t(n));
        }
    }
    // Reads until a message matching type and name (command or event) arrives.
    Json::Value ReadUntil(const std::string& type, const std::string& name, int timeoutMs = kDapWaitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            Json::Value m = Read(int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - std::chrono::steady_clock::now()).count()) + 1);
            if (m.isNull())
                return m;
            if (m["type"].asString() == type && m[type == "event" ? "event" : "command"].asString() == name)
                return m;
        }
        return Json::Value();
    }
    // True when the server closed the connection within the time.
    bool SeesClose(int timeoutMs = kDapWaitMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char c;
        return recv(fd, &c, 1, MSG_PEEK) == 0;
    }

    int fd = -1;
    int seq = 0;
    std::string buffer;
};
