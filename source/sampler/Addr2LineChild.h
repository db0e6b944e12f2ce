// The external addr2line of the user's ARM toolchain as a child process:
// started without a shell, its arguments a list ("-f -e <elf> -p"), and only
// when the tool is a regular executable file. A reader thread takes its
// answers (one line per address) and its first error line; a lookup waits
// for the answer to its own request with a real time-out, so a late answer
// is dropped and never taken for the next address. When the child has
// ended, the end callback gets its process id, exit code and first error
// line, on the reader thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

class Addr2LineChild {
public:
    using EndCallback = std::function<void(pid_t pid, int exitCode, const std::string& errorLine)>;

    Addr2LineChild() = default;
    // Closes the input, waits a moment for the child to end (killing it when it
    // does not), and joins the reader.
    ~Addr2LineChild();
    Addr2LineChild(const Addr2LineChild&) = delete;
    Addr2LineChild& operator=(const Addr2LineChild&) = delete;

    // True when the tool may be run: a regular file we may execute.
    static bool IsRunnable(const std::string& tool);
    // Starts "tool -f -e elf -p"; false when it cannot.
    bool Start(const std::string& tool, const std::string& elf, EndCallback onEnd);
    pid_t Pid() const { return m_pid; }
    bool HasInput() const { return m_input >= 0; }
    // Sends the address text and waits for its answer (the first non-empty
    // line) at most timeoutMs; nothing on time-out, a closed input or an
    // ended child.
    std::optional<std::string> Lookup(const std::string& address, int timeoutMs);
    // The child sees the end of its input and exits.
    void CloseInput();

private:
    void Read(int output, int errors);

    pid_t m_pid = -1;
    int m_input = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::map<uint64_t, std::string> m_answers;  // by request number
    uint64_t m_sent = 0;                        // requests written
    uint64_t m_received = 0;                    // answers read
    bool m_ended = false;
    EndCallback m_onEnd;
};
