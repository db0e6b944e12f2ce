// The network tests' fixture: a headless runtime running "/Games/Test.vxx"
// (not a system game unless a test says so), the application's network layer
// installed with short simulated delays and a CA bundle of the test's own,
// and a pump that runs frames (the deferred callbacks) until a condition holds.
#pragma once
#include "online/NetworkLayer.h"
#include "harness/runtime_harness.h"
#include "net_test_server.h"
#include "system/web/network.h"
#include "system/web/network_host.h"
#include "system/permissions.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace nettest {

// The ids of the network command threads alive now (by the name they give themselves).
inline std::set<std::string> NetworkThreads()
{
    std::set<std::string> ids;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return ids;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "Network Command") ids.insert(e->d_name);
    }
    closedir(d);
    return ids;
}

// What the system-game check answers.
extern std::atomic<int> systemGame;

struct Certificates {
    vxh::TempDir dir;
    Certificate trusted, untrusted, wrongName;
    std::string bundle;
    Certificates()
    {
        trusted = Certificate::Make(dir.path(), "trusted");
        untrusted = Certificate::Make(dir.path(), "untrusted");
        wrongName = Certificate::Make(dir.path(), "wrong", "DNS:wrong.invalid");
        bundle = dir.path() + "/bundle.pem";
        std::ofstream out(bundle);
        for (const auto* c : {&trusted, &wrongName}) {
            std::ifstream in(c->cert);
            out << in.rdbuf();
        }
    }
    static Certificates& Get()
    {
        static Certificates certificates;
        return certificates;
    }
};

class NetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt = std::make_unique<vxh::Runtime>();
        permissions_resetDefaults(kPermissionAllowed);  // network allowed
        systemGame = 0;
        net_setSystemGameCheck([] { return systemGame.load(); });
        Install();
    }
    // waitClock: the simulated waits' clock, for a test that steps it;
    // switchOffTaken: run by a switch-off between taking the queue and the thread's end.
    void Install(int associationMs = 0, const std::string& probeHost = "127.0.0.1",
                 long long (*waitClock)() = nullptr, void (*switchOffTaken)() = nullptr)
    {
        NetworkSettings s;
        s.waitClock = waitClock;
        s.switchOffTaken = switchOffTaken;
        s.probeHost = probeHost;
        s.associationMs = associationMs;
        s.scanMs = 20;
        s.joinMs = 20;
        s.caBundle = Certificates::Get().bundle;
        s.writeTimeoutMs = 500;
        NetworkLayer_Install(s);
        NetworkLayer_RefreshReachability();
    }
    // As the application ends: the layer goes with the switch-off, before the
    // game loop runs what the closing connections delivered, so that nothing
    // they ask for (a waiting request) starts a thread nobody stops.
    void EndNetworking()
    {
        network_switchOff();
        NetworkLayer_Uninstall();
        rt->runFrames(2);
    }
    void TearDown() override
    {
        EndNetworking();
        net_setSystemGameCheck(nullptr);
        kova_setDefaultServiceHost(nullptr);
        permissions_resetDefaults(0);
        rt.reset();
    }
    bool Pump(const std::function<bool()>& done, int ms = 60000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            rt->runFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::unique_ptr<vxh::Runtime> rt;
};

}  // namespace nettest
