// The byte framing of debug adapter messages: a header block ended by a blank
// line ("\r\n\r\n") in which a Content-Length is required (other lines are
// ignored), then exactly that many body bytes. Bodies above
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
// line), found by a search: the name in any case and not the end of a longer
// name ("X-Content-Length"), blanks, a colon, blanks, and
// the decimal digits that follow (what comes after them is not read). -1 when
// no such text is there; a value above kMaxBody is returned as kMaxBody + 1.
int64_t GetContentLength(const std::string& header);

// After a header block without a length its body, of unknown size, is dropped
// up to the next "Content-Length": the count of bytes to drop at the front, and
// whether that name was found (if not, more input is needed to go on).
uint64_t SkipToHeader(const uint8_t* data, uint64_t size, bool* found);

// "Content-Length: N\r\n\r\n" followed by the body.
std::string FrameBody(const std::string& body);

} // namespace DebugAdapterFraming
