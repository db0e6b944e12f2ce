// The HTTP response parser over arbitrary bytes: status and header lines,
// redirects (which find no network), body delivery and chunked reads, with
// the bytes arriving in pieces whose sizes come from the input itself.
#include "system/web/net_internal.h"
#include "system/web/network.h"
#include "foundation/allocator.h"

#include <stdint.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    HTTPConnection* c = HTTPConnection_newTrusted("fuzz.invalid", 0, 0);
    HTTPConnection_setKeepResponseHeaders(c, data[0] & 1);
    HTTPConnection_setReadBufferSize(c, 64 + (data[0] >> 1) * 16);
    NetReceiveBuffer* b = netpool_take(c->tcp.readBufferSize);
    tcp_setBuffer(&c->tcp, b);
    c->request.method = vx_strdup("GET");
    c->request.path = vx_strdup("/");
    HTTPConnection_retain(c);  // what a query holds
    c->queryHeld = 1;
    c->state = 4;
    if (data[0] & 2) c->tcp.hostSlot = 0;  // a host that never closes: lines must end themselves
    size_t piece = 1 + data[1] % 32, at = 2;
    uint8_t out[256];
    while (at < size) {
        int32_t room = 0;
        uint8_t* w = NetReceiveBuffer_beginWrite(b, &room);
        int32_t n = (int32_t)(size - at < piece ? size - at : piece);
        if (n > room) n = room;
        if (n > 0) memcpy(w, data + at, (size_t)n);
        NetReceiveBuffer_endWrite(b, n);
        at += (size_t)n;
        int s = c->state;
        if (s == 4 || s == 5) http_handleBody(c);
        int r = HTTPConnection_read(c, out, (int)sizeof out);
        if (n == 0 && r <= 0) break;  // nothing moves any more
    }
    http_dropQueryReference(c);
    HTTPConnection_release(c);
    TCPConnection_closeAll();
    return 0;
}
