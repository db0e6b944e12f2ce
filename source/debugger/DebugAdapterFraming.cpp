// Header parsing of debug adapter framing. The length is found by a search
// of the header block, not by parsing its lines, so that bytes left over from
// a broken message in front of the next header lose that message only.
#include "debugger/DebugAdapterFraming.h"
#include <cstring>

namespace DebugAdapterFraming {

namespace {

const char kLengthName[] = "content-length";
constexpr size_t kLengthNameSize = sizeof kLengthName - 1;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A character a header name may hold: the name must not go on in front of
// "Content-Length" ("X-Content-Length" is another header).
bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// Where the name "Content-Length" (any case) begins at or after from, or npos.
// Nothing of a name may stand before it; the start of the text counts as the
// start of a line.
size_t FindLengthName(const char* text, size_t size, size_t from)
{
    for (size_t i = from; i + kLengthNameSize <= size; ++i) {
        if (i > 0 && IsNameChar(text[i - 1]))
            continue;
        size_t k = 0;
        while (k < kLengthNameSize && Lower(text[i + k]) == kLengthName[k])
            ++k;
        if (k == kLengthNameSize)
            return i;
    }
    return std::string::npos;
}

} // namespace

int64_t GetContentLength(const std::string& header)
{
    // Only the block up to its blank line is header text.
    const size_t blank = header.find("\r\n\r\n");
    const size_t size = blank == std::string::npos ? header.size() : blank;
    const char* text = header.data();
    for (size_t at = FindLengthName(text, size, 0); at != std::string::npos;
         at = FindLengthName(text, size, at + 1)) {
        size_t i = at + kLengthNameSize;
        while (i < size && IsBlank(text[i]))
            ++i;
        if (i >= size || text[i] != ':')
            continue;
        ++i;
        while (i < size && IsBlank(text[i]))
            ++i;
        if (i >= size || text[i] < '0' || text[i] > '9')
            continue;
        uint64_t n = 0;
        for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
            n = n * 10 + uint64_t(text[i] - '0');
            if (n > kMaxBody)
                n = kMaxBody + 1; // saturate: any longer number is refused the same way
        }
        return int64_t(n);
    }
    return -1;
}

uint64_t SkipToHeader(const uint8_t* data, uint64_t size, bool* found)
{
    const size_t at = data ? FindLengthName(reinterpret_cast<const char*>(data), size_t(size), 0) : std::string::npos;
    *found = at != std::string::npos;
    if (*found)
        return at;
    // The name may be arriving split over two reads: keep what could be its
    // start, and the character before it when that could be part of a name.
    if (size <= kLengthNameSize)
        return 0;
    const uint64_t drop = size - (kLengthNameSize - 1);
    return IsNameChar(char(data[drop - 1])) ? drop - 1 : drop;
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
