// The byte framing of debug adapter messages: a header block of "Name: value"
// lines ended by a blank line ("\r\n\r\n"), of which Content-Length is required
// and the rest are ignored, then exactly that many body bytes. Bodies above
// kMaxBody and header blocks above kMaxHeader are refused, so a hostile or
// broken peer cannot make the buffer grow without bound.
#pragma once
#include <cstdint>
#include <string>

namespace DebugAdapterFraming {

constexpr uint64_t kMaxBody = 16u << 20;
constexpr uint64_t kMaxHeader = 8192;

enum class Status {
    NeedMore, // no complete message at the front yet
    Message,  // headerLength + bodyLength bytes make one message
    NoLength, // a complete header block without a valid Content-Length: headerLength bytes to drop
    Reset,    // too large: the connection must be dropped
};

struct Frame {
    Status status = Status::NeedMore;
    uint64_t headerLength = 0;
    uint64_t bodyLength = 0;
};

// Looks at the bytes at the front of the input.
Frame FindFrame(const uint8_t* data, uint64_t size);

// The Content-Length of a header block (with or without its final blank
// line): the name in any case, a colon, blanks, decimal digits, blanks. -1 when
// there is no such line, a line is not "Name: value", or the value is not a
// number; a value above kMaxBody is returned as kMaxBody + 1.
int64_t GetContentLength(const std::string& header);

// "Content-Length: N\r\n\r\n" followed by the body.
std::string FrameBody(const std::string& body);

} // namespace DebugAdapterFraming
