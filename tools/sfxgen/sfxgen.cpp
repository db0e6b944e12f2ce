// System sound synthesiser: writes the 24 system sounds as compiled audio
// files (".vxa": "Vantorix AUD", a u32 with the format in bits 24-31 and
// the rate in bits 0-23, then 16-bit mono PCM at 44,100 Hz). Every sound is
// made here from tones, sweeps and noise with short envelopes; nothing is
// recorded or taken from anywhere.
//
//   vx_sfxgen output-folder
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const int kRate = 44100;
const double kPi = 3.14159265358979323846;

struct Sound {
    std::vector<double> s;
    void silence(double seconds) { s.resize(s.size() + (size_t)(seconds * kRate), 0.0); }
    // A tone sweeping from f0 to f1 Hz with a quick attack and an exponential decay.
    void tone(double f0, double f1, double seconds, double level, bool square = false)
    {
        size_t n = (size_t)(seconds * kRate);
        double phase = 0;
        for (size_t i = 0; i < n; ++i) {
            double t = (double)i / (double)n;
            double f = f0 * pow(f1 / f0, t);
            phase += 2 * kPi * f / kRate;
            double wave = square ? (sin(phase) >= 0 ? 0.6 : -0.6) : sin(phase);
            double attack = i < 88 ? (double)i / 88.0 : 1.0;
            double env = attack * exp(-4.0 * t) * (1.0 - t * t * t);
            s.push_back(wave * env * level);
        }
    }
    // Filtered noise with a fast decay (clicks and the shutter).
    void noise(double seconds, double level, uint32_t seed)
    {
        size_t n = (size_t)(seconds * kRate);
        double low = 0;
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            double white = (double)(seed >> 8) / 8388608.0 - 1.0;
            low += 0.35 * (white - low);
            double t = (double)i / (double)n;
            s.push_back(low * level * exp(-6.0 * t));
        }
    }
};

bool write(const std::string& path, const Sound& sound)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    uint8_t header[16] = {'V', 'a', 'n', 't', 'o', 'r', 'i', 'x', ' ', 'A', 'U', 'D'};
    uint32_t word = (2u << 24) | (uint32_t)kRate;  // 16-bit mono
    for (int i = 0; i < 4; ++i) header[12 + i] = (uint8_t)(word >> (8 * i));
    bool ok = fwrite(header, 1, 16, f) == 16;
    for (double v : sound.s) {
        double c = v > 1 ? 1 : v < -1 ? -1 : v;
        int16_t x = (int16_t)lrint(c * 32000.0);
        uint8_t b[2] = {(uint8_t)(x & 0xFF), (uint8_t)((uint16_t)x >> 8)};
        ok = ok && fwrite(b, 1, 2, f) == 2;
    }
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: vx_sfxgen output-folder\n");
        return 2;
    }
    std::string dir = argv[1];
    std::vector<std::pair<std::string, Sound>> sounds;
    auto add = [&](const char* name) -> Sound& {
        sounds.push_back({name, Sound()});
        return sounds.back().second;
    };
    add("01-selection-trimmed.vxa").tone(1900, 1700, 0.03, 0.5);
    add("02-selection-reverse-trimmed.vxa").tone(1500, 1300, 0.03, 0.5);
    {
        Sound& s = add("03-action-trimmed.vxa");
        s.tone(900, 900, 0.04, 0.5);
        s.tone(1350, 1350, 0.06, 0.5);
    }
    add("04-denial-trimmed.vxa").tone(230, 200, 0.12, 0.45, true);
    {
        Sound& s = add("05-alert-trimmed.vxa");
        s.tone(1050, 1050, 0.07, 0.55);
        s.silence(0.04);
        s.tone(1050, 1050, 0.09, 0.55);
    }
    add("06-error-trimmed.vxa").tone(620, 300, 0.22, 0.5, true);
    add("12-menu-open-trimmed.vxa").tone(520, 1040, 0.12, 0.5);
    add("13-menu-close-trimmed.vxa").tone(1040, 520, 0.12, 0.5);
    for (int level = 0; level <= 10; ++level) {
        char name[40];
        snprintf(name, sizeof name, "14-volume-%02d-trimmed.vxa", level);
        double f = 500.0 * pow(2.0, level / 6.0);  // a third of an octave a level
        add(name).tone(f, f, 0.05, 0.3 + 0.04 * level);
    }
    {
        Sound& s = add("15-screenshot-b-trimmed.vxa");
        s.noise(0.03, 0.7, 7);
        s.silence(0.03);
        s.noise(0.06, 0.6, 11);
    }
    {
        Sound& s = add("17-crank-taken-out-trimmed.vxa");
        s.noise(0.015, 0.6, 3);
        s.tone(700, 1100, 0.06, 0.35);
    }
    {
        Sound& s = add("18-crank-put-away-trimmed.vxa");
        s.tone(1100, 700, 0.06, 0.35);
        s.noise(0.02, 0.7, 5);
    }
    {
        Sound& s = add("19-charge-plug-in-trimmed.vxa");
        s.tone(784, 784, 0.07, 0.45);
        s.tone(1175, 1175, 0.12, 0.45);
    }
    {
        Sound& s = add("20-charge-unplug-trimmed.vxa");
        s.tone(1175, 1175, 0.07, 0.45);
        s.tone(784, 784, 0.12, 0.45);
    }
    for (const auto& entry : sounds) {
        if (!write(dir + "/" + entry.first, entry.second)) {
            fprintf(stderr, "vx_sfxgen: cannot write %s/%s\n", dir.c_str(), entry.first.c_str());
            return 1;
        }
    }
    return sounds.size() == 24 ? 0 : 1;
}
