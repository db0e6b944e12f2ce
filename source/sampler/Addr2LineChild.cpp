// The addr2line child; see the header. Its input is one end of a socket
// pair, so a write to a child that has gone fails with EPIPE instead of
// raising SIGPIPE (send with MSG_NOSIGNAL). Answers are numbered in order of
// arrival: answer k belongs to request k, whoever still waits for it.
#include "sampler/Addr2LineChild.h"
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

bool Addr2LineChild::IsRunnable(const std::string& tool)
{
    struct stat st;
    return !tool.empty() && stat(tool.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(tool.c_str(), X_OK) == 0;
}

bool Addr2LineChild::Start(const std::string& tool, const std::string& elf, EndCallback onEnd)
{
    if (m_pid > 0 || !IsRunnable(tool))
        return false;
    int in[2], out[2], err[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child starts with default signal handling, whatever this process set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>("-f"), const_cast<char*>("-e"),
                               const_cast<char*>(elf.c_str()), const_cast<char*>("-p"), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, tool.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in[1]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[0]);
        close(out[0]);
        close(err[0]);
        return false;
    }
    m_pid = pid;
    m_input = in[0];
    m_onEnd = std::move(onEnd);
    m_reader = std::thread([this, o = out[0], e = err[0]] { Read(o, e); });
    return true;
}

void Addr2LineChild::Read(int output, int errors)
{
    std::string pending, errorText;
    bool outOpen = true, errOpen = true;
    char buffer[4096];
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outOpen ? output : -1, POLLIN, 0}, {errOpen ? errors : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            if (i == 1) {
                if (errorText.size() < 4096)
                    errorText.append(buffer, size_t(n));
                continue;
            }
            pending.append(buffer, size_t(n));
            size_t start = 0, end;
            std::lock_guard<std::mutex> guard(m_mutex);
            while ((end = pending.find('\n', start)) != std::string::npos) {
                std::string line = pending.substr(start, end - start);
                start = end + 1;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.empty())
                    continue;
                // A line before any request is not an answer: it must not
                // shift the numbering.
                if (m_received >= m_sent)
                    continue;
                // Kept under its request's number; a later lookup drops it
                // when its own lookup has already given up.
                m_answers[m_received++] = std::move(line);
            }
            pending.erase(0, start);
            m_answered.notify_all();
        }
    }
    close(output);
    close(errors);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ended = true;
        m_answered.notify_all();
    }
    const std::string firstLine = errorText.substr(0, errorText.find('\n'));
    if (m_onEnd)
        m_onEnd(m_pid, code, firstLine);
}

std::optional<std::string> Addr2LineChild::Lookup(const std::string& address, int timeoutMs)
{
    if (m_input < 0)
        return std::nullopt;
    uint64_t k;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_ended)
            return std::nullopt;
        k = m_sent++;
        // Answers to earlier requests that came too late are of no use now.
        m_answers.erase(m_answers.begin(), m_answers.lower_bound(k));
    }
    // A child that stops reading must not block the caller: the write waits
    // within the same time-out, and a line that cannot go out whole ends the
    // input (the numbering would be lost with it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string line = address + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = send(m_input, line.data() + done, line.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd writable = {m_input, POLLOUT, 0};
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left.count() > 0 &&
            poll(&writable, 1, int(left.count())) > 0)
            continue;
        CloseInput();
        return std::nullopt;
    }
    std::unique_lock<std::mutex> guard(m_mutex);
    const bool got = m_answered.wait_until(guard, deadline, [&] { return m_answers.count(k) != 0 || m_ended; });
    auto it = m_answers.find(k);
    if (!got || it == m_answers.end())
        return std::nullopt;
    std::string answer = std::move(it->second);
    m_answers.erase(it);
    return answer;
}

void Addr2LineChild::CloseInput()
{
    if (m_input >= 0) {
        shutdown(m_input, SHUT_WR);
        close(m_input);
        m_input = -1;
    }
}

Addr2LineChild::~Addr2LineChild()
{
    CloseInput();
    if (!m_reader.joinable())
        return;
    // A child that does not end after its input closed is stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_ended)
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_reader.join();
}
