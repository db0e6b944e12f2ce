// Header parsing of debug adapter framing. Every line of the block is parsed;
// the block is cut at its first blank line, so later bytes are never read as
// header text.
#include "debugger/DebugAdapterFraming.h"
#include <cstring>

namespace DebugAdapterFraming {

namespace {

bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    const size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

std::string TrimBlanks(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

} // namespace

int64_t GetContentLength(const std::string& header)
{
    int64_t length = -1;
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find("\r\n", pos);
        if (end == std::string::npos)
            end = header.size();
        const std::string line = header.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty())
            break; // the blank line ends the block
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return -1;
        if (!EqualsIgnoringCase(TrimBlanks(line.substr(0, colon)), "content-length"))
            continue;
        const std::string value = TrimBlanks(line.substr(colon + 1));
        if (value.empty())
            return -1;
        uint64_t n = 0;
        for (char c : value) {
            if (c < '0' || c > '9')
                return -1;
            n = n * 10 + uint64_t(c - '0');
            if (n > kMaxBody)
                n = kMaxBody + 1; // saturate: any longer number is refused the same way
        }
        length = int64_t(n);
    }
    return length;
}

Frame FindFrame(const uint8_t* data, uint64_t size)
{
    Frame frame;
    if (size <= 3 || !data)
        return frame;
    const uint8_t* end = nullptr;
    for (uint64_t i = 0; i + 3 < size && i < kMaxHeader; ++i)
        if (memcmp(data + i, "\r\n\r\n", 4) == 0) {
            end = data + i;
            break;
        }
    if (!end) {
        if (size >= kMaxHeader)
            frame.status = Status::Reset;
        return frame;
    }
    frame.headerLength = uint64_t(end - data) + 4;
    const int64_t n = GetContentLength(std::string(reinterpret_cast<const char*>(data), frame.headerLength));
    if (n < 0) {
        frame.status = Status::NoLength;
        return frame;
    }
    if (uint64_t(n) > kMaxBody) {
        frame.status = Status::Reset;
        return frame;
    }
    frame.bodyLength = uint64_t(n);
    frame.status = size >= frame.headerLength + frame.bodyLength ? Status::Message : Status::NeedMore;
    return frame;
}

std::string FrameBody(const std::string& body)
{
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

} // namespace DebugAdapterFraming
