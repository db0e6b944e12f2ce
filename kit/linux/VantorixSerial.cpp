// The one serial descriptor of the process: open with a record lock and a raw
// 115200-baud setup, close, read, bounded writes and command lines. The
// descriptor is atomic because the reader thread reads it while the GUI thread
// owns it; the connection parks the reader before it closes the port, so a
// read never meets a descriptor number the system has handed out again.
#include "VantorixSerial.h"
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <wx/log.h>

namespace {

// Every operation works on the single descriptor in gFd, where -1 means closed. Opening publishes
// the descriptor, probes for another process's record lock, takes its own and then sets the line
// to raw mode; closing unlocks, clears gFd and closes. VantorixSerialWriteLine checks and frames a
// text, then hands it to VantorixSerialWrite, which loops through WaitWritable until the bytes are
// gone or the deadline passes. Reads and raw writes are single system calls.
std::atomic<int> gFd{-1};
std::atomic<int> gWriteTimeoutMs{2000};
char gLineBuffer[1024]; // GUI thread only, like every line writer

// A length of 0 stretches the range to the end of the file, so write locks of two processes
// conflict.
flock WholeFile(short type)
{
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// Waits for the port to take more bytes; false at the deadline or on an error.
bool WaitWritable(int fd, std::chrono::steady_clock::time_point deadline)
{
    // The time left is worked out again after each signal: with 2000 ms allowed and an
    // interruption at 500 ms, the next poll gets about 1500.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        // A negative time-out would make poll wait forever.
        if (left <= 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        const int n = poll(&p, 1, int(left));
        // poll also returns for a hang-up or error, so a positive count alone does not mean
        // writable.
        if (n > 0)
            return (p.revents & POLLOUT) != 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

void VantorixSerialSetWriteTimeout(int milliseconds) { gWriteTimeoutMs = milliseconds; }

bool VantorixSerialIsOpen() { return gFd.load() != -1; }

bool VantorixSerialOpen(const wxString& deviceNode)
{
    // The node is not compared, so changing ports needs a close first.
    if (gFd != -1) {
        wxLogMessage("Serial port was already open (%d)", gFd.load());
        return true;
    }
    const wxScopedCharBuffer converted = deviceNode.mb_str(wxConvLocal);
    const char* node = converted.data() ? converted.data() : "";
    if (access(node, F_OK) != 0) {
        wxLogMessage("Device %s does not exist", deviceNode);
        return false;
    }
    // O_NONBLOCK makes a full port answer EAGAIN, which the write deadline depends on.
    const int fd = open(node, O_RDWR | O_NOCTTY | O_NONBLOCK | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        wxLogMessage("Couldn't open %s (%d)", deviceNode, errno);
        return false;
    }
    // Stored before the probe because VantorixSerialClose, used on the refusal path, works on gFd.
    gFd = fd;
    flock probe = WholeFile(F_WRLCK);
    if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        wxLogMessage("Serial port is in use.");
        VantorixSerialClose();
        return false;
    }
    flock lock = WholeFile(F_WRLCK);
    fcntl(fd, F_SETLK, &lock);

    termios tty;
    if (tcgetattr(fd, &tty) != 0) {
        wxLogMessage("tcgetattr failed (%d)", errno);
        return true;
    }
    cfsetispeed(&tty, B115200);
    cfsetospeed(&tty, B115200);
    // Of the old flags only the speed bits survive, which turns off parity, the second stop bit
    // and hardware flow control.
    tty.c_cflag = (tty.c_cflag & CBAUD) | CS8 | CREAD | CLOCAL;
    // With ICRNL left on, a received 0x0D would arrive as 0x0A.
    tty.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tty.c_oflag &= ~tcflag_t(OPOST);
    tty.c_lflag &= ~tcflag_t(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = 1;
    if (tcsetattr(fd, TCSANOW, &tty) != 0)
        wxLogMessage("tcsetattr failed (%d)", errno);
    return true;
}

void VantorixSerialClose()
{
    const int fd = gFd.load();
    if (fd == -1) {
        wxLogMessage("Serial port was not open.");
        return;
    }
    flock unlock = WholeFile(F_UNLCK);
    fcntl(fd, F_SETLK, &unlock);
    gFd = -1;
    close(fd);
}

ssize_t VantorixSerialRead(void* buffer, size_t count)
{
    const int fd = gFd.load();
    if (fd == -1)
        return -1;
    return read(fd, buffer, count);
}

SerialWait VantorixSerialWaitReadable(int wakeFd, int timeoutMilliseconds)
{
    const int fd = gFd.load();
    if (fd == -1)
        return SerialWait::Failed;
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = poll(p, wakeFd >= 0 ? 2 : 1, timeoutMilliseconds);
    if (n == 0)
        return SerialWait::TimedOut;
    // A signal counts as a time-out, so a looping caller just waits again.
    if (n < 0)
        return errno == EINTR ? SerialWait::TimedOut : SerialWait::Failed;
    // Tested first so that steady input cannot hold off a wake; unread bytes stay for the next
    // wait.
    if (wakeFd >= 0 && (p[1].revents & POLLIN))
        return SerialWait::Woken;
    if (p[0].revents & POLLIN)
        return SerialWait::Readable;
    return SerialWait::Failed; // hung up or in error: the device went away
}

ssize_t VantorixSerialWrite(const void* data, size_t count)
{
    if (count == 0) {
        wxLogMessage("Serial write invalid state.");
        return 0;
    }
    if (gFd == -1) {
        wxLogMessage("Serial write Failed: (%zd != %zu)", ssize_t(0), count);
        return 0;
    }
    // One deadline covers the whole write, not each chunk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gWriteTimeoutMs.load());
    const char* bytes = static_cast<const char*>(data);
    size_t left = count;
    ssize_t result = 0;
    for (;;) {
        const int fd = gFd.load();
        if (fd == -1) {
            result = 0; // closed meanwhile
            break;
        }
        result = write(fd, bytes, left);
        if (result > 0) {
            // If 4 of 10 bytes are taken, the next pass starts at the fifth with 6 left.
            bytes += result;
            left -= size_t(result);
            if (left == 0)
                return ssize_t(count);
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        if (result == 0 || errno == EAGAIN) {
            // A device that stops taking bytes must not hang the GUI thread.
            if (!WaitWritable(fd, deadline)) {
                result = -1;
                break;
            }
            continue;
        }
        result = -1;
        break;
    }
    wxLogMessage("Serial write Failed: (%zd != %zu)", result, left);
    return result;
}

ssize_t VantorixSerialWriteLine(const char* text)
{
    if (!text || !*text || gFd == -1)
        return 0;
    const size_t n = strlen(text);
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and be refused.
        if (c < 0x20 || c == 0x7F) {
            wxLogMessage("Serial line refused: it holds a control character.");
            return 0;
        }
    }
    // The 2 covers the line end and the closing NUL: 1022 characters fit, 1023 do not.
    if (n + 2 > sizeof gLineBuffer) {
        wxLogMessage("Serial line refused: it is longer than %zu characters.", sizeof gLineBuffer - 2);
        return 0;
    }
    const int length = snprintf(gLineBuffer, sizeof gLineBuffer, "%s\n", text);
    if (length <= 0)
        return 0;
    return VantorixSerialWrite(gLineBuffer, size_t(length));
}

ssize_t VantorixSerialWriteRaw(const void* data, size_t count)
{
    const int fd = gFd.load();
    if (fd == -1 || count == 0)
        return -1;
    // No retry here: the count may be short, and a full port gives -1.
    return write(fd, data, count);
}

void VantorixSerialFlush()
{
    const int fd = gFd.load();
    // Drops both unread input and unsent output.
    if (fd != -1)
        tcflush(fd, TCIOFLUSH);
}
