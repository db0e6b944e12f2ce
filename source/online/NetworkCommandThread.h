// The application's network layer behind the runtime's NetworkHost seam:
// the network command thread (commands run one at a time in queue order;
// when idle it polls its four host connections into the runtime's receive
// buffers), the simulated Wi-Fi ("test1", "test2", "test3") and the cached
// reachability probe. Every wait is bounded and ends at switch-off.
#pragma once
#include "online/NetworkConnection.h"
#include "online/NetworkLayer.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class NetworkCommandThread {
public:
    struct Command {
        NetworkCommand run;
        NetworkCommand discard;
        void* data;
    };
    NetworkCommandThread();
    ~NetworkCommandThread();
    void Enqueue(const Command& command);
    bool IsCurrent() const { return std::this_thread::get_id() == worker.get_id(); }

    std::recursive_mutex mutex;  // the queue and the slots
    std::deque<Command> queue;
    std::shared_ptr<NetworkConnection> slots[4];
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> deletesItself{false};  // set by a switch-off that ran on this thread
    std::condition_variable_any wake;
    std::thread worker;

private:
    void Entry();
    void PollConnections();
};

