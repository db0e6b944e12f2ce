// A plain HTTP server on 127.0.0.1 for the online-service tests: records
// each request (head and body) and answers with the next scripted status and
// body (the last one set answers every later request); a request may be held
// until the test releases it (bounded: 5 s).
#pragma once
#include "net_test_server.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace onlinetest {

class Server {
public:
    explicit Server(int maxConnections = 8)
        : server([this](nettest::Peer& p) { Serve(p); }, nullptr, maxConnections)
    {
    }
    ~Server() { Release(); }
    void Answer(int status, const std::string& body)
    {
        std::lock_guard<std::mutex> g(lock);
        answer = {status, body};
    }
    // The next request waits for Release before it is answered.
    void HoldNext()
    {
        std::lock_guard<std::mutex> g(lock);
        holding = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(lock);
        released = true;
        changed.notify_all();
    }
    // Whether the held request was released (false: it ran into the bound).
    // Waits until the server has stopped holding it.
    bool HeldRequestReleased()
    {
        std::unique_lock<std::mutex> g(lock);
        changed.wait_for(g, std::chrono::seconds(10), [&] { return heldDone; });
        return heldReleased;
    }
    bool WaitForRequests(size_t count, int ms = 10000)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return requests.size() >= count; });
    }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> g(lock);
        return requests;
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(server.port); }

private:
    void Serve(nettest::Peer& p)
    {
        const std::string request = p.ReadRequest();
        std::pair<int, std::string> a;
        {
            std::unique_lock<std::mutex> g(lock);
            requests.push_back(request);
            changed.notify_all();
            a = answer;
            if (holding) {
                holding = false;
                heldReleased = changed.wait_for(g, std::chrono::seconds(5), [&] { return released; });
                heldDone = true;
                changed.notify_all();
            }
        }
        p.Write("HTTP/1.1 " + std::to_string(a.first) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(a.second.size()) + "\r\nConnection: close\r\n\r\n" + a.second);
    }
    std::mutex lock;
    std::condition_variable changed;
    std::pair<int, std::string> answer{200, ""};
    std::vector<std::string> requests;
    bool holding = false, released = false, heldReleased = false, heldDone = false;
    nettest::Server server;
};

// The body of a recorded request.
inline std::string Body(const std::string& request)
{
    const size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

} // namespace onlinetest
