// MP3 fixtures for the sound tests: signals made by sox and encoded by lame
// at test time, the whole-stream decode through our decoder, mpg123's
// decode of the same file (ffmpeg's float decoder places the 24 kHz scale
// factor bands differently from the encoder), and the error of one against the other.
#pragma once
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "sound/MP3Decoder.h"
#include "tool_support.h"

namespace mp3test {

inline bool haveTools() { return sndtool::have("lame") && sndtool::have("sox") && sndtool::have("mpg123"); }

// A sine sweep (or `synth` arguments of sox) encoded by lame with `lameArgs`; the file's bytes.
inline std::string encode(const std::string& dir, int rate, int channels, const std::string& lameArgs,
                          const std::string& synth = "sine 50:20000", double seconds = 2.0)
{
    std::string wav = dir + "/in.wav", mp3 = dir + "/out.mp3";
    int st = 0;
    sndtool::run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + wav +
                     " synth " + std::to_string(seconds) + " " + synth + " gain -3",
                 &st);
    if (st != 0) return "";
    sndtool::run("lame --quiet --resample " + std::to_string(rate / 1000.0) + " " + lameArgs + " " + wav + " " + mp3, &st);
    if (st != 0) return "";
    return sndtool::readFile(mp3);
}

inline std::vector<int16_t> referenceDecode(const std::string& dir, const std::string& mp3)
{
    std::string in = dir + "/ref.mp3", out = dir + "/ref.raw";
    sndtool::writeFile(in, mp3);
    int st = 0;
    sndtool::run("mpg123 -q -e s16 -s " + in + " > " + out, &st);
    std::string raw = sndtool::readFile(out);
    std::vector<int16_t> v(raw.size() / 2);
    if (!v.empty()) memcpy(v.data(), raw.data(), v.size() * 2);
    return v;
}

struct Decoded {
    std::vector<int16_t> pcm;
    int channels = 0, rate = 0, frames = 0, errors = 0;
    std::vector<int> codes;
};

// Frame by frame through the reservoir, from the first sync after any ID3v2 tag.
inline Decoded decodeAll(const std::string& file)
{
    Decoded r;
    MP3Decoder* d = MP3Decoder_new();
    const uint8_t* b = (const uint8_t*)file.data();
    size_t n = file.size(), pos = 0;
    if (n > 10 && memcmp(b, "ID3", 3) == 0)
        pos = 10 + ((b[6] & 127) << 21 | (b[7] & 127) << 14 | (b[8] & 127) << 7 | (b[9] & 127));
    std::vector<int16_t> out(1152 * 2);
    while (pos + 4 < n) {
        int k = MP3_findSync(b + pos, (int)(n - pos));
        if (k < 0) break;
        pos += (size_t)k;
        const uint8_t* p = b + pos;
        int len = (int)(n - pos), samples = 0;
        int main = MP3Decoder_readFrameHeader(d, &p, &len, &samples);
        if (main < 0) {
            ++pos;
            continue;
        }
        int res = MP3Decoder_decodeFrame(d, &p, &len, out.data(), 0);
        ++r.frames;
        if (res < 0) {
            ++r.errors;
            r.codes.push_back(res);
        }
        r.pcm.insert(r.pcm.end(), out.begin(), out.begin() + samples);
        pos = (size_t)(p - b);
    }
    r.channels = MP3Decoder_getChannels(d);
    r.rate = MP3Decoder_getSampleRate(d);
    MP3Decoder_free(d);
    return r;
}

struct Difference {
    int offset = -1;        // frames of ours before the reference's first
    double rms = 1e9;       // in units of 2^-15 of full scale
    int peak = 1 << 16;
    size_t compared = 0;
};

// Aligns the reference (which drops encoder and decoder delay) on ours, then compares.
inline Difference compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels)
{
    Difference best;
    double bestErr = 1e300;
    for (int off = 0; off < 4000; ++off) {
        double e = 0;
        size_t at = (size_t)off * channels;
        for (size_t i = 2000; i < 12000 && i < ref.size() && at + i < ours.size(); i += 7) {
            double d = (double)ours[at + i] - ref[i];
            e += d * d;
        }
        if (e < bestErr) bestErr = e, best.offset = off;
    }
    size_t at = (size_t)best.offset * channels;
    size_t n = ref.size() < ours.size() - at ? ref.size() : ours.size() - at;
    double e = 0;
    int peak = 0;
    for (size_t i = 0; i < n; ++i) {
        int d = ours[at + i] - ref[i];
        e += (double)d * d;
        if (abs(d) > peak) peak = abs(d);
    }
    best.rms = n ? sqrt(e / n) : 1e9;
    best.peak = peak;
    best.compared = n;
    return best;
}

}  // namespace mp3test
