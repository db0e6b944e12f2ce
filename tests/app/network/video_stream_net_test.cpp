// Video streams fed by connections to servers on 127.0.0.1: the parser runs
// on the network thread (TCP) or in the HTTP layer's body delivery while the
// game thread updates. With a byte ring or frame ring far smaller than the
// stream, every byte the server sent still reaches the stream once and in
// order; an HTTP status other than 200 delivers nothing.
#include "net_fixture.h"
#include "harness/video_stream_builder.h"
#include "graphics/LCDBitmap.h"
#include "system/web/video_stream.h"

#include <string>
#include <vector>

using namespace nettest;

class VideoStreamNetThreads : public NetTest {};

namespace {

struct Clip {
    vstream::Stream stream;
    std::vector<std::string> chunks;
    vstream::Bytes last;
};

// Data chunks of `size` bytes with a key picture every 16 chunks.
Clip makeClip(int count, int size)
{
    Clip c;
    for (int i = 0; i < count; ++i) {
        std::string text((size_t)size, '\0');
        for (int k = 0; k < size; ++k) text[(size_t)k] = (char)('a' + (i * 7 + k) % 26);
        text[0] = (char)(i & 0xFF);  // 0xFF bytes inside payloads too
        c.chunks.push_back(text);
        c.stream.data(text);
        if (i % 16 == 15) {
            c.last = vstream::picture(i);
            c.stream.key(c.last);
        }
    }
    c.stream.end();
    return c;
}

std::vector<std::string> received;

void collect(LCDVideoStream*, RingBuffer* view, int length)
{
    std::string text((size_t)length, '\0');
    RingBuffer_read(view, text.data(), length);
    received.push_back(text);
}

bool showsPicture(LCDVideoStream* s, const vstream::Bytes& picture)
{
    LCDBitmap* b = videoStream_getVideoPlayer(s)->context;
    if (b == nullptr) return false;
    for (int y = 0; y < vstream::kRows; ++y)
        if (memcmp(LCDBitmap_getPixelPlane(b) + (size_t)y * b->rowbytes, picture.data() + y * vstream::kRowBytes,
                   vstream::kRowBytes) != 0)
            return false;
    return true;
}

// Sends the stream in uneven pieces with short pauses.
void sendInPieces(Peer& p, const vstream::Bytes& bytes)
{
    size_t at = 0, piece = 1;
    while (at < bytes.size()) {
        size_t n = std::min(piece, bytes.size() - at);
        p.Write(std::string((const char*)bytes.data() + at, n));
        at += n;
        piece = piece * 3 % 4093 + 1;
        if (at % 5 == 0) p.Pause(1);
    }
}

std::atomic<int> completes{0};

}  // namespace

TEST_F(VideoStreamNetThreads, ATCPStreamLosesNoByteWhenItsRingsAreFull)
{
    struct Case {
        int count, size, ring;
    } cases[] = {
        { 300, 1, 512000 },   // the frame ring fills first
        { 120, 700, 3000 },   // the byte ring fills first
    };
    for (const Case& c : cases) {
        Clip clip = makeClip(c.count, c.size);
        received.clear();
        Server server([&](Peer& p) {
            sendInPieces(p, clip.stream.bytes);
            p.Closed();
        });
        LCDVideoStream* s = videoStream_new();
        videoStream_setBufferSize(s, c.ring, 0);
        videoStream_setDataCallback(s, collect, nullptr);
        TCPConnection* conn = TCPConnection_new("127.0.0.1", server.port, 0);
        std::atomic<int> opened{0};
        ASSERT_EQ(TCPConnection_open(conn, [](TCPConnection*, int code, void* u) {
            *(std::atomic<int>*)u = code == 0 ? 1 : -1;
        }, &opened), 0);
        ASSERT_TRUE(Pump([&] { return opened != 0; }));
        ASSERT_EQ(opened, 1);
        videoStream_setTCPConnection(s, conn);
        TCPConnection_release(conn);  // the stream holds its own reference
        ASSERT_TRUE(Pump([&] {
            videoStream_update(s);
            return received.size() >= clip.chunks.size();
        }, 20000)) << c.size << ": " << received.size() << " chunks";
        EXPECT_TRUE(received == clip.chunks) << c.size;
        EXPECT_EQ(videoStream_getBytesRead(s), (uint32_t)clip.stream.bytes.size()) << c.size;
        EXPECT_TRUE(showsPicture(s, clip.last)) << c.size;
        EXPECT_EQ(s->lastReadError, 0);
        videoStream_free(s);
    }
}

TEST_F(VideoStreamNetThreads, AnHTTPStreamIsParsedWhenTheStatusIs200Only)
{
    for (int status : { 200, 404 }) {
        Clip clip = makeClip(120, 700);
        received.clear();
        completes = 0;
        Server server([&](Peer& p) {
            p.ReadRequest();
            std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                               "\r\nContent-Length: " + std::to_string(clip.stream.bytes.size()) + "\r\n\r\n";
            p.Write(head);
            sendInPieces(p, clip.stream.bytes);
            p.Closed();
        });
        LCDVideoStream* s = videoStream_new();
        videoStream_setBufferSize(s, 3000, 0);  // the HTTP layer is refused many times
        videoStream_setDataCallback(s, collect, nullptr);
        HTTPConnection* conn = HTTPConnection_new("127.0.0.1", server.port, 0);
        ASSERT_NE(conn, nullptr);
        HTTPConnection_setRequestCompleteCallback(conn, [](HTTPConnection*) {
            completes++;
            return 1;
        });
        videoStream_setHTTPConnection(s, conn);
        ASSERT_EQ(HTTPConnection_query(conn, "GET", "/clip.vvs", nullptr, 0, nullptr, 0), 0);
        if (status == 200) {
            ASSERT_TRUE(Pump([&] {
                videoStream_update(s);
                return received.size() >= clip.chunks.size();
            }, 20000)) << received.size() << " chunks";
            EXPECT_TRUE(received == clip.chunks);
            EXPECT_EQ(videoStream_getBytesRead(s), (uint32_t)clip.stream.bytes.size());
            EXPECT_TRUE(showsPicture(s, clip.last));
        } else {
            ASSERT_TRUE(Pump([&] {
                videoStream_update(s);
                return completes > 0;
            }));
            EXPECT_EQ(HTTPConnection_getResponseStatus(conn), 404);
            EXPECT_EQ(videoStream_getBytesRead(s), 0u);
            EXPECT_TRUE(received.empty());
        }
        HTTPConnection_release(conn);
        videoStream_free(s);
    }
}
