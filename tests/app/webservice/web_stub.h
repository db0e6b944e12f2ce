// A stub of the device web API on 127.0.0.1: TLS with the tests' own
// certificate, set as the service host override; each request is answered
// with the next recorded answer for its method and path (the last one
// repeats; 404 without any), and every request is kept for the test.
#pragma once
#include "net_fixture.h"
#include "foundation/platform.h"
#include "system/device_identity.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace webtest {

struct Answer {
    int status;
    std::string body;
};

class WebStub {
public:
    explicit WebStub(bool tls = true)
        : server([this](nettest::Peer& p) { Serve(p); }, tls ? &nettest::Certificates::Get().trusted : nullptr, 64)
    {
    }
    // key: "GET /api/v2/device/settings/" (the query is not part of it)
    void Answer(const std::string& key, int status, const std::string& body)
    {
        std::lock_guard<std::mutex> g(lock);
        answers[key].push_back({status, body});
    }
    // Replaces what is recorded for key by this one answer.
    void Set(const std::string& key, int status, const std::string& body)
    {
        std::lock_guard<std::mutex> g(lock);
        answers[key] = {{status, body}};
    }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> g(lock);
        return requests;
    }
    std::string Last()
    {
        std::lock_guard<std::mutex> g(lock);
        return requests.empty() ? "" : requests.back();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return requests.size();
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(server.port); }

private:
    void Serve(nettest::Peer& p)
    {
        std::string req = p.ReadRequest();
        size_t sp = req.find(' '), end = req.find_first_of(" ?", sp + 1);
        std::string key = sp == std::string::npos ? "" : req.substr(0, end);
        webtest::Answer a{404, "{\"detail\":\"Not found.\"}"};
        {
            std::lock_guard<std::mutex> g(lock);
            requests.push_back(req);
            auto it = answers.find(key);
            if (it != answers.end() && !it->second.empty()) {
                a = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
            }
        }
        p.Write("HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body);
    }
    std::mutex lock;
    std::map<std::string, std::deque<webtest::Answer>> answers;
    std::vector<std::string> requests;
    nettest::Server server;
};

// The network fixture with a stub as the service host.
class WebTest : public nettest::NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        stub = std::make_unique<WebStub>();
        platform_setServiceHostOverride(stub->Host().c_str());
    }
    void TearDown() override
    {
        NetTest::TearDown();
        stub.reset();
        platform_setServiceHostOverride(nullptr);
    }
    // Answers take a TLS handshake each: on a loaded machine (sanitizers,
    // parallel tests) a few of them take seconds.
    bool Pump(const std::function<bool()>& done, int ms = 20000) { return NetTest::Pump(done, ms); }
    std::unique_ptr<WebStub> stub;
};

}  // namespace webtest
