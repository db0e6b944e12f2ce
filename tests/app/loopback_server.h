// An HTTP server on 127.0.0.1 for the tests, on the network tests' server:
// answers each request with a fixed status and body, and records the request
// bodies it received (read them once the requests are answered).
#pragma once
#include "network/net_test_server.h"
#include <mutex>
#include <string>
#include <vector>

class LoopbackServer {
public:
    LoopbackServer(int status, std::string body, int maxRequests = 4)
        : server([this, status, body = std::move(body)](nettest::Peer& peer) { Serve(peer, status, body); }, nullptr,
                 maxRequests)
    {
    }
    std::string Url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(server.port) + path;
    }
    std::vector<std::string> received;

private:
    void Serve(nettest::Peer& peer, int status, const std::string& body)
    {
        const std::string request = peer.ReadRequest();
        const size_t headerEnd = request.find("\r\n\r\n");
        {
            std::lock_guard<std::mutex> guard(receivedMutex);
            received.push_back(headerEnd == std::string::npos ? std::string() : request.substr(headerEnd + 4));
        }
        peer.Write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body);
    }
    std::mutex receivedMutex;
    nettest::Server server; // last: its threads end before the members they use
};
