// Running the outside audio tools (sox, ffmpeg) from tests, and the WAV
// layout both sides read and write: RIFF chunks, little-endian.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sndtool {

// Asks the shell's own lookup and throws its output away; only the exit status counts, zero
// meaning found.
inline bool have(const char* tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Runs a shell command; its standard output (and error) as text, status in *status.
inline std::string run(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    // When no shell can be started the text is empty and *status is left as the caller set it.
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives a wait status, not the bare exit code: on Linux exit code 1 arrives as 256.
    // Zero still means success.
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

// A file that can't be opened reads as an empty string, the same as an empty file.
inline std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

struct Wav {
    int format = 0, channels = 0, rate = 0, blockAlign = 0, bits = 0;
    std::string data;
};

// The bytes go through uint8_t so that values above 127 don't sign-extend, and the top one is
// widened before its shift by 24, which could overflow an int. The caller makes sure that four
// bytes are there.
inline uint32_t u32(const std::string& s, size_t at)
{
    return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 | (uint32_t)(uint8_t)s[at + 3] << 24;
}
inline uint16_t u16(const std::string& s, size_t at) { return (uint16_t)((uint8_t)s[at] | (uint8_t)s[at + 1] << 8); }

// Walks the chunks after the 12-byte RIFF header in whatever order they come and skips unknown
// ones. It succeeds only when both a format and a data chunk were seen.
inline bool parseWav(const std::string& f, Wav* w)
{
    if (f.size() < 12 || f.compare(0, 4, "RIFF") != 0 || f.compare(8, 4, "WAVE") != 0) return false;
    size_t at = 12;
    bool haveFmt = false, haveData = false;
    while (at + 8 <= f.size()) {
        std::string id = f.substr(at, 4);
        uint32_t len = u32(f, at + 4);
        size_t body = at + 8;
        // A chunk claiming more than the file holds is cut to what is left: with 100 bytes, a body
        // at 44 and a claimed length of 1000, len becomes 56.
        if (body + len > f.size()) len = (uint32_t)(f.size() - body);
        if (id == "fmt ") {
            w->format = u16(f, body);
            w->channels = u16(f, body + 2);
            w->rate = (int)u32(f, body + 4);
            w->blockAlign = u16(f, body + 12);
            w->bits = u16(f, body + 14);
            haveFmt = true;
        } else if (id == "data") {
            w->data = f.substr(body, len);
            haveData = true;
        }
        // Chunks are padded to an even length: a 5-byte body at 44 puts the next chunk at 50.
        at = body + len + (len & 1);
    }
    return haveFmt && haveData;
}

// Builds a 16-bit PCM file in memory from interleaved samples. The RIFF size counts everything
// after its own field, 36 bytes plus the data: ten samples make 20 data bytes and a size of 56.
inline std::string wav16(const std::vector<int16_t>& samples, int channels, int rate)
{
    auto le32 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; };
    auto le16 = [](uint32_t v) { return std::string{(char)v, (char)(v >> 8)}; };
    std::string data;
    for (int16_t s : samples) data += le16((uint16_t)s);
    std::string fmt = le16(1) + le16(channels) + le32(rate) + le32(rate * channels * 2) + le16(channels * 2) + le16(16);
    return "RIFF" + le32((uint32_t)(4 + 8 + fmt.size() + 8 + data.size())) + "WAVE" + "fmt " + le32(16) + fmt +
           "data" + le32((uint32_t)data.size()) + data;
}

}  // namespace sndtool
