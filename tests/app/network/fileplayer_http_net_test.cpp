// The file player's HTTP source against servers on 127.0.0.1: the MP3 body
// of a fixed-length or chunked response, arriving in pieces, is decoded
// whole (every frame once), and the player lets go of its connection when
// it is given a file or freed.
#include "net_fixture.h"
#include "harness/video_stream_builder.h"
#include "sound/FilePlayer.h"
#include "sound/SoundLib.h"
#include "foundation/allocator.h"

#include <string>

using namespace nettest;

class FilePlayerHTTPThreads : public NetTest {};

namespace {

std::string silentFrames(int count)
{
    vstream::Stream s;
    for (int i = 0; i < count; ++i) s.audio();
    return std::string(s.bytes.begin(), s.bytes.end());
}

std::string chunked(const std::string& body)
{
    std::string out;
    for (size_t at = 0; at < body.size();) {
        size_t n = std::min<size_t>(body.size() - at, 1000 + at % 777);
        char size[16];
        snprintf(size, sizeof size, "%zx\r\n", n);
        out += size + body.substr(at, n) + "\r\n";
        at += n;
    }
    return out + "0\r\n\r\n";
}

}  // namespace

TEST_F(FilePlayerHTTPThreads, AResponseBodyIsDecodedWholeWhetherFixedOrChunked)
{
    const int frames = 40;
    const std::string body = silentFrames(frames);
    for (bool isChunked : { false, true }) {
        Server server([&](Peer& p) {
            p.ReadRequest();
            std::string head = "HTTP/1.1 200 OK\r\n";
            head += isChunked ? "Transfer-Encoding: chunked\r\n\r\n"
                              : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            std::string rest = isChunked ? chunked(body) : body;
            p.Write(head);
            for (size_t at = 0; at < rest.size(); at += 1500) {
                p.Write(rest.substr(at, 1500));
                p.Pause(1);
            }
            // The server closes: the query ends and lets go of its reference.
        });
        HTTPConnection* conn = HTTPConnection_new("127.0.0.1", server.port, 0);
        ASSERT_NE(conn, nullptr);
        ASSERT_EQ(HTTPConnection_query(conn, "GET", "/tone.mp3", nullptr, 0, nullptr, 0), 0);
        FilePlayer* p = (FilePlayer*)vx_malloc(sizeof(FilePlayer));
        FilePlayer_init(p);
        FilePlayer_setHTTPSource(p, conn, 44100);
        EXPECT_TRUE(FilePlayer_hasData(p));
        int pcm = 0;
        ASSERT_TRUE(Pump([&] {
            FilePlayer_fillOutputBuffers(p);
            int n = RingBuffer_getBytesAvailable(&p->buffer);
            pcm += n;
            RingBuffer_advanceRead(&p->buffer, n);
            return pcm >= frames * 1152 * 4;
        })) << isChunked << ": " << pcm;
        EXPECT_EQ(pcm, frames * 1152 * 4) << isChunked;
        EXPECT_EQ(p->format, 3);
        EXPECT_EQ(p->sampleRate, 44100u);

        // A file replaces the stream: the player's reference goes. (The
        // running query holds one of its own until it ends.)
        int32_t* refs = &((TCPConnection*)conn)->refcount;
        auto refsAre = [&](int n) { return Pump([&] { return __atomic_load_n(refs, __ATOMIC_ACQUIRE) == n; }, 10000); };
        EXPECT_TRUE(refsAre(2));
        {
            std::string path = rt->diskRoot() + "/Games/Test.vxx/a.vxa";
            std::string head = std::string("Vantorix AUD") + std::string("\x44\xAC\x00\x01", 4);
            FILE* f = fopen(path.c_str(), "wb");
            fwrite(head.data(), 1, head.size(), f);
            fwrite(std::string(64, '\0').data(), 1, 64, f);
            fclose(f);
        }
        EXPECT_EQ(FilePlayer_load(p, "a.vxa"), 1);
        EXPECT_EQ(p->http, nullptr);
        EXPECT_TRUE(refsAre(1));
        FilePlayer_setHTTPSource(p, conn, 0);
        EXPECT_TRUE(refsAre(2));
        EXPECT_GT(RingBuffer_getSize(&p->buffer), 0) << "no length given keeps the player's own";
        SoundSource_release(&p->source);
        EXPECT_TRUE(refsAre(1)) << "freeing the player lets go";
        HTTPConnection_release(conn);
        SoundLib_reset();
    }
}
