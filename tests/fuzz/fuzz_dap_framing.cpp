// Debug adapter input as a client may send it: the framing cuts the bytes into
// messages exactly as the server does (one at a time from the front, dropping
// length-less headers with their bodies, stopping at a reset) and each body goes through the
// JSON reader with the server's settings.
#include "debugger/DebugAdapterFraming.h"
#include <json/json.h>
#include <memory>
#include <stddef.h>
#include <stdint.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace DebugAdapterFraming;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    uint64_t at = 0;
    for (;;) {
        const Frame f = FindFrame(data + at, size - at);
        if (f.status == Status::NeedMore || f.status == Status::Reset)
            break;
        if (f.headerLength == 0 || f.headerLength + f.bodyLength > size - at)
            __builtin_trap(); // a frame must lie inside the input and consume something
        if (f.status == Status::Message) {
            const char* body = reinterpret_cast<const char*>(data + at + f.headerLength);
            Json::Value value;
            std::string errors;
            reader->parse(body, body + f.bodyLength, &value, &errors);
            at += f.headerLength + f.bodyLength;
        } else {
            // A header without a length: its body goes up to the next header.
            at += f.headerLength;
            bool found = false;
            const uint64_t skip = SkipToHeader(data + at, size - at, &found);
            if (skip > size - at)
                __builtin_trap();
            at += skip;
            if (!found)
                break;
        }
    }
    (void)GetContentLength(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
