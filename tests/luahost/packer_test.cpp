// The bundle packer as the build and a game developer run it: Lua sources
// and a compiled image into a bundle whose archive launches, with the main
// chunk stored last and an info file with the default SDK version; a
// folder of pictures, sounds, a font, a frame sequence and other files converted into what
// the runtime loads, checked against the sources from the game's Lua.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "host_runtime.h"
#include "luahost/lua_class.h"
#include "sound/AudioSample.h"

#include <math.h>
#include <png.h>
#include <zlib.h>

namespace {

using Packer = lht::HostRuntime;

// Drives the packer as a separate process and then starts its bundle in the host, so the archive
// is judged both by its bytes and by what the game sees. The sources are written to a temporary
// folder, packed into the runtime's disk, and launched by a game switch; the Lua globals then tell
// whether the import and the image arrived.
TEST_F(Packer, PacksSourcesAndImagesIntoABundleThatRuns)
{
    std::string dir = rt->temp().mkdirs("src");
    // result is 42 only if the import ran the second source and handed back its table.
    lht::writeFile(dir + "/main.lua", "local t = import 'tools'\nresult = t.twice(21)\nfunction vantorix.update() end\n");
    lht::writeFile(dir + "/tools.lua", "return { twice = function(x) return 2 * x end }\n");
    std::string image(32, '\0');
    image[0] = 8;
    image[2] = 1;
    image[4] = 1;
    // Twelve characters and the 32-bit length make a 16-byte header, the same shape that
    // Archive::file() gives an archive.
    std::string vxi = "Vantorix IMG";
    lht::put32(vxi, (uint32_t)image.size());
    lht::writeFile(dir + "/dot.vxi", vxi + image);

    std::string bundle = rt->diskRoot() + "/Games/Packed.vxx";
    std::string command = std::string(VX_BINARY_DIR) + "/tools/packer/vxpack -z -o " + bundle + " -D name=Packed " +
                          dir + "/main.lua " + dir + "/tools.lua --image images/dot=" + dir + "/dot.vxi";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    std::string info = lht::readFile(bundle + "/vxxinfo");
    // Only the name was given with -D; the version line is the packer's own addition.
    EXPECT_EQ(info, "name=Packed\nvxxversion=30101\n");
    std::string archive = lht::readFile(bundle + "/main.vxz");
    ASSERT_GE(archive.size(), 16u);
    EXPECT_EQ(archive.substr(0, 12), "Vantorix VXZ");
    // The entries start right after the 16-byte header. 0x81 is type 1, a Lua chunk, with the 0x80
    // bit for compressed data, as in Archive::entry().
    EXPECT_EQ((uint8_t)archive[16], 0x81);  // the first entry: a compressed chunk

    sim_requestGameSwitch("/Games/Packed.vxx", nullptr);
    ASSERT_EQ(rt->runFrames(2), 2) << errorText();
    EXPECT_EQ(global("result"), "42");
    // The image is found under the name given before the '=' on the command line, not under its
    // file name.
    EXPECT_EQ(eval("type(imports['images/dot'])"), "userdata");
    EXPECT_EQ(eval("vantorix.metadata.name"), "Packed");
}

TEST_F(Packer, RefusesBrokenSources)
{
    std::string dir = rt->temp().mkdirs("bad");
    lht::writeFile(dir + "/main.lua", "function (\n");
    std::string command = std::string(VX_BINARY_DIR) + "/tools/packer/vxpack -o " + dir + "/Out.vxx " + dir +
                          "/main.lua 2>/dev/null";
    // Only the exit status counts here; the compiler's message is thrown away to keep the test's
    // output readable.
    EXPECT_NE(system(command.c_str()), 0);
}

// Runs the packer in dir with the arguments; returns its exit code and
// what it printed (both streams).
int pack(const std::string& dir, const std::string& args, std::string* said)
{
    std::string log = dir + "/vxpack.log";
    // The command runs inside dir, so the cases can use bare file names and relative output paths.
    // The arguments go through the shell unquoted, so names with spaces or special characters
    // would be split.
    std::string command = "cd " + dir + " && " + std::string(VX_BINARY_DIR) + "/tools/packer/vxpack " + args + " >" +
                          log + " 2>&1";
    int status = system(command.c_str());
    *said = lht::readFile(log);
    // system() gives a wait status, not an exit code. A packer killed by a signal becomes -1,
    // which also passes a plain "not 0" check, so the callers that expect a refusal mostly check
    // the message too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exists(const std::string& path)
{
    struct stat st;
    // True for folders as well as files; any failure of stat counts as not there.
    return stat(path.c_str(), &st) == 0;
}

TEST_F(Packer, HelpShowsTheUsageAndSucceeds)
{
    std::string dir = rt->temp().mkdirs("help");
    for (const char* flag : {"-h", "--help"}) {
        std::string said;
        EXPECT_EQ(pack(dir, flag, &said), 0) << flag;
        EXPECT_NE(said.find("usage: vxpack -o"), std::string::npos) << said;
        EXPECT_NE(said.find("\"main\""), std::string::npos) << said;
        EXPECT_NE(said.find("example:"), std::string::npos) << said;
    }
}

// Each refusal exits non-zero, says what is wrong (naming the file where
// there is one) and leaves no bundle behind.
TEST_F(Packer, RefusesWhatWouldMakeABrokenBundle)
{
    std::string dir = rt->temp().mkdirs("refuse");
    lht::writeFile(dir + "/main.lua", "function vantorix.update() end\n");
    lht::writeFile(dir + "/tools.lua", "return {}\n");
    lht::writeFile(dir + "/plain", "a file, not a folder\n");
    // A folder with a source's name: its ending alone must not make the packer treat it as Lua.
    mkdir((dir + "/folder.lua").c_str(), 0755);
    mkdir((dir + "/sub").c_str(), 0755);
    lht::writeFile(dir + "/sub/main.lua", "function vantorix.update() end\n");
    lht::writeFile(dir + "/sub/data.txt", "1\n");
    // args is a std::string because the loop below edits it in place; the messages are parts of
    // the output, not whole lines.
    struct Case {
        std::string args;
        const char* message;
    } cases[] = {
        {"-o Out.vxx", "no Lua sources"},
        {"-o Out.vxx -D name=X", "no Lua sources"},
        {"-o Out.vxx tools.lua", "named \"main\""},
        {"-o Out.vxx main.lua main=tools.lua", "two sources are named \"main\""},
        {"-o Out.vxx -D noequals main.lua", "noequals"},
        {"-o Out.vxx -D =x main.lua", "key=value"},
        {"-o Out.vxx -I missing-info main.lua", "missing-info"},
        {"-o Out.vxx main.lua gone.lua", "gone.lua"},
        {"-o Out.vxx main.lua folder.lua", "folder.lua"},
        {"-o plain/Out.vxx main.lua", "plain/Out.vxx"},
        {"-o plain main.lua", "plain"},
        {"-o Out.vxx --bogus main.lua", "unknown option --bogus"},
        {"main.lua", "-o"},
        // Names that would reach outside the bundle.
        {"-o Out.vxx main.lua ../x=plain", "\"../x\" is a name with a \".\" or \"..\" part"},
        {"-o Out.vxx main.lua a/../../../escape=plain", "a/../../../escape"},
        {"-o Out.vxx main.lua ABSOLUTE/evil=plain", "is an absolute name"},
        {"-o Out.vxx main.lua ./x=plain", "\"./x\""},
        {"-o Out.vxx main.lua a//b=plain", "a name with an empty part"},
        {"-o Out.vxx main.lua =plain", "an empty name"},
        {"-o Out.vxx main.lua ../up=sub", "\"../up\""},
        {"-o Out.vxx main.lua ../lib=tools.lua", "\"../lib\""},
        {"-o Out.vxx main.lua --image ../dot=plain", "\"../dot\""},
        // The bundle written into the folder it packs.
        {"-o sub sub/", "is the input folder sub/ itself"},
    };
    for (Case& c : cases) {
        size_t at = c.args.find("ABSOLUTE");
        // The absolute path is known only at run time, so the 8 letters of ABSOLUTE are swapped
        // for dir, giving an existing folder in which a file "evil" could really be created.
        if (at != std::string::npos) c.args.replace(at, 8, dir);
        std::string said;
        EXPECT_NE(pack(dir, c.args, &said), 0) << c.args;
        EXPECT_NE(said.find(c.message), std::string::npos) << c.args << ": " << said;
        // The cases share one folder, so a bundle left by one refusal would fail this check for
        // those after it too.
        EXPECT_FALSE(exists(dir + "/Out.vxx")) << c.args;
        EXPECT_FALSE(exists(dir + "/plain/Out.vxx")) << c.args;
    }
    // Places where a refused name would have landed: Out.vxx/a/../../../escape, for one, resolves
    // to the folder above dir. /sub/main.vxz belongs to the case whose bundle is its own input
    // folder.
    for (const char* outside : {"/../x", "/../escape", "/evil", "/../up", "/sub/main.vxz"})
        EXPECT_FALSE(exists(dir + outside)) << outside;
    // A folder's name may end in '/'; the folder's files land under it.
    std::string said;
    // sub has a main.lua of its own, yet this must succeed: under levels/ it does not count as a
    // second "main".
    ASSERT_EQ(pack(dir, "-o Levels.vxx main.lua levels/=sub/", &said), 0) << said;
    EXPECT_TRUE(exists(dir + "/Levels.vxx/levels/data.txt"));
    // The main source comes last here, so the order of the arguments does not matter. The files
    // are written under a .vxpack-tmp name first, and no such name may remain after success.
    ASSERT_EQ(pack(dir, "-o Out.vxx tools.lua main.lua", &said), 0) << said;
    EXPECT_TRUE(exists(dir + "/Out.vxx/main.vxz"));
    EXPECT_FALSE(exists(dir + "/Out.vxx/main.vxz.vxpack-tmp"));
    EXPECT_FALSE(exists(dir + "/Out.vxx/vxxinfo.vxpack-tmp"));
}

// ---- the developer's files ----

// An 8-bit gray PNG, with alpha when alpha is not empty.
void writePng(const std::string& path, int w, int h, const std::vector<uint8_t>& gray,
              const std::vector<uint8_t>& alpha)
{
    // libpng's simplified interface wants the structure zeroed and its version set before anything
    // else.
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)w;
    image.height = (png_uint_32)h;
    image.format = alpha.empty() ? PNG_FORMAT_GRAY : PNG_FORMAT_GA;
    std::vector<uint8_t> pixels;
    // With alpha the two values alternate, gray first: gray 10 with alpha 255 becomes 10, 255.
    // alpha must then be as long as gray, and gray must hold w * h values.
    for (size_t i = 0; i < gray.size(); ++i) {
        pixels.push_back(gray[i]);
        if (!alpha.empty()) pixels.push_back(alpha[i]);
    }
    // A row stride of 0 means rows without gaps. A failed ASSERT leaves only this helper, so the
    // calling test still goes on, with the failure recorded.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) << image.message;
}

// Low byte first, and only the low 16 bits are kept: 22050, 0x5622, is written as 22 56.
void put16(std::string& s, uint32_t v)
{
    s.push_back((char)v);
    s.push_back((char)(v >> 8));
}

// Builds a PCM WAV around data, whose length is not checked against channels or bits, so the tests
// can make broken files with it. For 22050 Hz, one channel and 16 bits the byte rate is 22050 * 1
// * 16 / 8 = 44100 and a sample frame takes 2 bytes.
std::string wav(int channels, int bits, uint32_t rate, const std::string& data)
{
    std::string fmt;
    put16(fmt, 1);
    put16(fmt, (uint32_t)channels);
    lht::put32(fmt, rate);
    lht::put32(fmt, rate * (uint32_t)channels * (uint32_t)bits / 8);
    put16(fmt, (uint32_t)(channels * bits / 8));
    put16(fmt, (uint32_t)bits);
    std::string body = "WAVE";
    body += "fmt ";
    lht::put32(body, (uint32_t)fmt.size());
    body += fmt;
    body += "LIST";  // a chunk the reader steps over
    // The length says 3 but four bytes follow: RIFF chunks are padded to an even size and the
    // padding is not counted. A reader that skips only 3 bytes would miss the data chunk.
    lht::put32(body, 3);
    body += std::string("abc\0", 4);
    body += "data";
    lht::put32(body, (uint32_t)data.size());
    body += data;
    std::string out = "RIFF";
    // The outer length covers everything after itself, "WAVE" included.
    lht::put32(out, (uint32_t)body.size());
    return out + body;
}

// A PNG that claims a w x h picture: its header and an empty pixel stream,
// all a reader needs to see the size.
std::string pngHeader(uint32_t w, uint32_t h, int colorType)
{
    // A PNG chunk is a big-endian length, a four-letter type, the data and a checksum. The length
    // counts the data alone, 13 for IHDR, while the checksum covers type and data.
    auto chunk = [](const char* type, const std::string& data) {
        std::string c;
        for (int i = 3; i >= 0; --i) c.push_back((char)(data.size() >> (8 * i)));
        std::string body = std::string(type, 4) + data;
        uLong crc = crc32(0, (const Bytef*)body.data(), (uInt)body.size());
        c += body;
        for (int i = 3; i >= 0; --i) c.push_back((char)(crc >> (8 * i)));
        return c;
    };
    std::string ihdr;
    for (uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) ihdr.push_back((char)(v >> (8 * i)));
    // Braces make this a string of five characters: 8 bits a sample, the colour type, and zeros
    // for compression, filter and interlace.
    ihdr += std::string{8, (char)colorType, 0, 0, 0};
    // The lengths are spelled out because a string with zero bytes in it would otherwise end at
    // the first of them.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
           chunk("IEND", "");
}

// A one-glyph BDF ("A") with the given box line, advance and bitmap rows.
std::string bdf(const std::string& box, int advance, int rows)
{
    // Box, advance and number of rows are independent, so a test can make just one of them wrong.
    // Each row is FF whatever the width of the box.
    std::string t = "STARTFONT 2.1\nFONT test\nFONTBOUNDINGBOX 8 10 0 -2\nFONT_ASCENT 8\nFONT_DESCENT 2\nCHARS 1\n"
                    "STARTCHAR A\nENCODING 65\nDWIDTH " +
                    std::to_string(advance) + " 0\n" + box + "\nBITMAP\n";
    for (int i = 0; i < rows; ++i) t += "FF\n";
    return t + "ENDCHAR\nENDFONT\n";
}

// 16-bit samples of a slow sine: what ADPCM keeps close.
std::vector<int16_t> sine(int count, double period, double amplitude)
{
    // period is counted in samples. The amplitude must stay within 32767, or the cast to 16 bits
    // no longer holds the value.
    std::vector<int16_t> v;
    for (int i = 0; i < count; ++i) v.push_back((int16_t)lround(amplitude * sin(2 * M_PI * i / period)));
    return v;
}

std::string bytesOf(const std::vector<int16_t>& v)
{
    std::string s;
    for (int16_t x : v) put16(s, (uint16_t)x);
    return s;
}

// A picture as `image:sample` reads it row by row: 0 black, 1 white, 2 clear.
std::string expectedSamples(int x0, int y0, int w, int h, int stride, const std::vector<uint8_t>& gray,
                            const std::vector<uint8_t>& alpha)
{
    // Describes a w x h part of a picture that is stride pixels wide. Alpha is looked at first:
    // below 128 the pixel is clear whatever its gray, otherwise gray from 128 up is white. For the
    // part at (4, 3) of a 12 pixel wide picture the first index is 3 * 12 + 4 = 40.
    std::string s;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            size_t i = (size_t)y * stride + x;
            s += !alpha.empty() && alpha[i] < 128 ? '2' : gray[i] >= 128 ? '1' : '0';
        }
    return s;
}

// Lua's side of expectedSamples: the same row by row order with coordinates from 0, so the two
// strings can be compared directly. It is put into the game's own main.lua, because the checks
// call it in the packed game's state.
const char kSamplesOf[] =
    "function samplesOf(img) local w, h = img:getSize() local t = {} "
    "for y = 0, h - 1 do for x = 0, w - 1 do t[#t + 1] = tostring(img:sample(x, y)) end end "
    "return table.concat(t) end\n";

// SetUp writes a source folder and keeps the raw pixels and samples in the members; packAndRun
// turns the folder into a bundle and starts it; the tests then compare what the game loads with
// those members. Pictures are read through Lua, sounds through sample() and data(), which reach
// the C object behind a Lua global.
class PackedAssets : public lht::HostRuntime {
protected:
    // The game's sources in a folder, with one file of each kind.
    void SetUp() override
    {
        // Must come first: rt, used from the next line on, belongs to the base class.
        lht::HostRuntime::SetUp();
        src = rt->temp().mkdirs("MyGame");
        rt->temp().mkdirs("MyGame/images");
        rt->temp().mkdirs("MyGame/sounds");
        rt->temp().mkdirs("MyGame/fonts");
        rt->temp().mkdirs("MyGame/data");
        lht::writeFile(src + "/main.lua", std::string(kSamplesOf) + "function vantorix.update() end\n");
        lht::writeFile(src + "/vxxinfo", "name=MyGame\n");
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                int i = y * 13 + x;
                shipGray.push_back((uint8_t)(i == 0 ? 127 : i == 1 ? 128 : (x * 37 + y * 11) % 256));
                // Three alphas by diagonal: 0 and 127 must both come out clear, 255 solid. 127
                // sits just below the limit of 128, so pixel (1, 0) is expected as '2'.
                shipAlpha.push_back((uint8_t)((x + y) % 5 == 0 ? 0 : (x + y) % 5 == 1 ? 127 : 255));
            }
        writePng(src + "/images/ship.png", 13, 7, shipGray, shipAlpha);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x) walkGray.push_back((uint8_t)((x * x + y) % 3 ? 255 : 0));
        // The name carries the cell size: 4 x 3 cells in a 12 x 6 picture make 3 across and 2
        // down, 6 images.
        writePng(src + "/images/walk-table-4-3.png", 12, 6, walkGray, {});
        beep = sine(3000, 40, 12000);
        lht::writeFile(src + "/sounds/beep.wav", wav(1, 16, 22050, bytesOf(beep)));
        // 8-bit stereo, so 600 bytes are 300 sample frames. The values run through the whole range
        // from 0 to 255.
        for (int i = 0; i < 600; ++i) stereo8.push_back((char)(i * 7 % 256));
        lht::writeFile(src + "/sounds/st.wav", wav(2, 8, 11025, stereo8));
        // The glyph's box is 5 wide but its advance is 6, which leaves a blank sixth column when
        // it is drawn.
        lht::writeFile(src + "/fonts/tiny.bdf",
                       "STARTFONT 2.1\nFONT tiny\nSIZE 8 75 75\nFONTBOUNDINGBOX 5 7 0 0\n"
                       "STARTPROPERTIES 2\nFONT_ASCENT 7\nFONT_DESCENT 0\nENDPROPERTIES\nCHARS 1\n"
                       "STARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 6 0\nBBX 5 7 0 0\nBITMAP\n"
                       "70\n88\n88\nF8\n88\n88\n88\nENDCHAR\nENDFONT\n");
        // The folder's name gives both the video's name, intro, and its rate, 10 frames a second;
        // the pictures in it are numbered from 1.
        rt->temp().mkdirs("MyGame/intro-video-10");
        for (int f = 0; f < 3; ++f) {
            std::vector<uint8_t> frame;
            for (int i = 0; i < 9 * 5; ++i) frame.push_back((uint8_t)((i * (f + 2)) % 7 < 3 ? 255 : 0));
            writePng(src + "/intro-video-10/" + std::to_string(f + 1) + ".png", 9, 5, frame, {});
            introFrames.push_back(frame);
        }
        lht::writeFile(src + "/data/level.json", "{\"level\": 3}");
        // The length is needed because the text contains zero bytes.
        lht::writeFile(src + "/theme.mid", std::string("MThd\0\0\0\6", 8));
    }
    // Packs the folder into /Games/MyGame.vxx and starts it.
    void packAndRun(const std::string& flags)
    {
        std::string said;
        // The packer runs in the folder above src, so the log that pack() writes does not end up
        // among the files being packed.
        ASSERT_EQ(pack(rt->temp().path(), flags + " -o " + rt->diskRoot() + "/Games/MyGame.vxx " + src, &said), 0)
            << said;
        // The same place as the -o path above, but as the game sees it, without the host's disk
        // root.
        sim_requestGameSwitch("/Games/MyGame.vxx", nullptr);
        ASSERT_EQ(rt->runFrames(2), 2) << errorText();
    }
    AudioSample* sample(const char* global)
    {
        lua_getglobal(L(), global);
        // Gives null instead of a Lua error when the global is nil or something else, so a sound
        // that did not load shows as a failed ASSERT. The pointer outlives the pop because the
        // global still holds the object.
        LuaProxyObject* p = (LuaProxyObject*)luaL_testudata(L(), -1, "vantorix.sound.sample");
        lua_pop(L(), 1);
        return p ? (AudioSample*)p->object : nullptr;
    }
    std::string data(AudioSample* s, int* format, uint32_t* rate)
    {
        uint8_t* d = nullptr;
        uint32_t length = 0;
        // s must not be null; the tests check that before they call this. The bytes are copied, so
        // the result does not depend on the sample afterwards, as when it is decompressed.
        AudioSample_getData(s, &d, format, rate, &length);
        return std::string((const char*)d, length);
    }

    std::string src;
    std::vector<uint8_t> shipGray, shipAlpha, walkGray;
    std::vector<std::vector<uint8_t>> introFrames;
    std::vector<int16_t> beep;
    std::string stereo8;
};

TEST_F(PackedAssets, EachKindLoadsAsItsSource)
{
    packAndRun("");
    EXPECT_EQ(eval("vantorix.metadata.name"), "MyGame") << "the folder's info file";

    // Loaded with the source's .png ending, and the walk table without any: both spellings have to
    // find the converted file.
    run("ship = vantorix.graphics.image.new('images/ship.png')");
    EXPECT_EQ(eval("samplesOf(ship)"), expectedSamples(0, 0, 13, 7, 13, shipGray, shipAlpha));

    run("walk = vantorix.graphics.imagetable.new('images/walk')");
    EXPECT_EQ(eval("walk:getLength()"), "6");
    // For a table the size is counted in cells, 3 across and 2 down, not in pixels.
    EXPECT_EQ(eval("select(1, walk:getSize()) .. 'x' .. select(2, walk:getSize())"), "3x2");
    // Cell 4, for example, starts at x = 4 % 3 * 4 = 4 and y = 4 / 3 * 3 = 3, and Lua asks for it
    // as image 5.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(eval("samplesOf(walk:getImage(" + std::to_string(i + 1) + "))"),
                  expectedSamples(i % 3 * 4, i / 3 * 3, 4, 3, 12, walkGray, {}))
            << "cell " << i;

    run("beep = vantorix.sound.sample.new('sounds/beep.wav') st = vantorix.sound.sample.new('sounds/st')");
    int format = -1;
    uint32_t rate = 0;
    ASSERT_NE(sample("beep"), nullptr) << eval("tostring(beep)");
    // Without -z 16-bit sound must come through byte for byte.
    EXPECT_EQ(data(sample("beep"), &format, &rate), bytesOf(beep));
    EXPECT_EQ(format, 2);
    EXPECT_EQ(rate, 22050u);
    ASSERT_NE(sample("st"), nullptr) << eval("tostring(st)");
    std::string signed8 = stereo8;
    // 8-bit WAV samples are unsigned with silence at 128, the runtime's are signed: 0 becomes -128
    // and 128 becomes 0.
    for (char& c : signed8) c = (char)((uint8_t)c - 128);
    EXPECT_EQ(data(sample("st"), &format, &rate), signed8);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(rate, 11025u);

    // The glyph drawn black on white where the source has ink.
    run("tiny = vantorix.graphics.font.new('fonts/tiny') local gfx = vantorix.graphics "
        "page = gfx.image.new(6, 7, gfx.kColorWhite) gfx.pushContext(page) gfx.setFont(tiny) "
        "gfx.drawText('A', 0, 0) gfx.popContext()");
    EXPECT_EQ(eval("tiny:getHeight()"), "7");
    // 0 is black, so the zeros are the ink. The first bitmap row, 70, has bits 01110 in its five
    // columns, which reads 10001, and the blank sixth column adds the last 1.
    EXPECT_EQ(eval("samplesOf(page)"), "100011"
                                       "011101"
                                       "011101"
                                       "000001"
                                       "011101"
                                       "011101"
                                       "011101");

    run("intro = vantorix.graphics.video.new('intro')");
    // The rate 10 comes from the end of the source folder's name.
    EXPECT_EQ(eval("intro:getFrameCount() .. ' ' .. intro:getFrameRate()"), "3 10.0");
    for (int f : {0, 2, 1, 0}) {  // forward, skipping a frame, and back
        run("intro:renderFrame(" + std::to_string(f + 1) + ")");  // Lua counts frames from 1
        EXPECT_EQ(eval("samplesOf(intro:getContext())"), expectedSamples(0, 0, 9, 5, 9, introFrames[f], {}))
            << "frame " << f;
    }

    EXPECT_EQ(eval("json.decodeFile('data/level.json').level"), "3") << "other files are copied as they are";
    EXPECT_EQ(lht::readFile(rt->diskRoot() + "/Games/MyGame.vxx/theme.mid"), std::string("MThd\0\0\0\6", 8));
}

TEST_F(PackedAssets, CompressedBundlesLoadTheSamePicturesAndSoundsCloseToTheSource)
{
    packAndRun("-z");
    run("ship = vantorix.graphics.image.new('images/ship')");
    // Compression loses nothing in pictures, so they are compared exactly; only the sounds below
    // are allowed to differ.
    EXPECT_EQ(eval("samplesOf(ship)"), expectedSamples(0, 0, 13, 7, 13, shipGray, shipAlpha));
    run("walk = vantorix.graphics.imagetable.new('images/walk')");
    EXPECT_EQ(eval("samplesOf(walk:getImage(5))"), expectedSamples(4, 3, 4, 3, 12, walkGray, {}));

    run("beep = vantorix.sound.sample.new('sounds/beep')");
    ASSERT_NE(sample("beep"), nullptr) << eval("tostring(beep)");
    int format = -1;
    uint32_t rate = 0;
    std::string adpcm = data(sample("beep"), &format, &rate);
    EXPECT_EQ(format, 4) << "ADPCM, one channel";
    // 3000 samples take 6000 bytes as PCM and about 1500 at four bits each, so a size below 3000
    // bytes rules out PCM of either width.
    EXPECT_LT(adpcm.size(), beep.size()) << "four bits a sample";
    // Turns the same object into PCM in place, so its data has to be fetched again.
    run("beep:decompress()");
    std::string pcm = data(sample("beep"), &format, &rate);
    EXPECT_EQ(format, 2);
    // The decoder may give a few samples more than went in; only the source's 3000 are compared.
    ASSERT_GE(pcm.size(), 2 * beep.size());
    int worst = 0;
    for (size_t i = 0; i < beep.size(); ++i) {
        // Low byte first. The casts to uint8_t keep a low byte of 0x80 or more from spreading its
        // sign over the high one: FE FF gives -2.
        int16_t got = (int16_t)((uint8_t)pcm[2 * i] | (uint8_t)pcm[2 * i + 1] << 8);
        worst = std::max(worst, abs(got - beep[i]));
    }
    // 600 is 5 percent of the amplitude, and it bounds the worst single sample, not the average.
    EXPECT_LT(worst, 600) << "of a 12000 sine";
    run("st = vantorix.sound.sample.new('sounds/st')");
    ASSERT_NE(sample("st"), nullptr);
    // Called only for the format; the returned bytes are not needed.
    data(sample("st"), &format, &rate);
    EXPECT_EQ(format, 5) << "ADPCM, two channels";
}

// Each bad input stops the packer with its file named and what is wrong.
TEST_F(PackedAssets, BadFilesAreNamedWithWhatIsWrong)
{
    std::string dir = rt->temp().mkdirs("bad");
    lht::writeFile(dir + "/main.lua", "function vantorix.update() end\n");
    lht::writeFile(dir + "/fake.png", "not a picture");
    writePng(dir + "/odd-table-5-5.png", 12, 6, std::vector<uint8_t>(72, 255), {});
    lht::writeFile(dir + "/text.wav", "hello");
    lht::writeFile(dir + "/float.wav", wav(1, 32, 44100, std::string(8, '\0')));
    std::string adpcm = wav(1, 16, 44100, std::string(8, '\0'));
    // The format tag follows RIFF, its length, WAVE, "fmt " and that chunk's length, 5 * 4 = 20
    // bytes. 0x11 is the 17 in the expected message.
    adpcm[20] = 0x11;  // format tag 0x11, IMA ADPCM in a WAV
    lht::writeFile(dir + "/ima.wav", adpcm);
    lht::writeFile(dir + "/six.wav", wav(6, 16, 44100, std::string(24, '\0')));
    lht::writeFile(dir + "/broken.bdf", "STARTFONT 2.1\nnothing else\n");
    std::string cut = wav(1, 16, 44100, std::string(8, '\0'));
    cut.resize(cut.size() - 4);  // the data chunk still says 8 bytes
    lht::writeFile(dir + "/cut.wav", cut);
    // 7 bytes are three and a half 16-bit samples; the next file's 6 bytes are one and a half
    // stereo frames of 4 bytes.
    lht::writeFile(dir + "/odd.wav", wav(1, 16, 44100, std::string(7, '\0')));
    lht::writeFile(dir + "/split.wav", wav(2, 16, 44100, std::string(6, '\0')));
    // At one bit a pixel this is 30000 * 30000 / 8 = 112500000 bytes, the 107 MB of the message.
    // The file itself is tiny, so the size has to be judged from the header.
    lht::writeFile(dir + "/bomb.png", pngHeader(30000, 30000, 0));
    // A row takes 8192 bytes, so 2100 rows make about 16.4 MB, and the second plane doubles that
    // to the 32 MB expected.
    lht::writeFile(dir + "/wide-bomb.png", pngHeader(65535, 2100, 4));  // with alpha: two planes
    // The three fonts differ from a good one in one thing each: a box wider than 255, an advance
    // over 255 with a normal box, and nine bitmap rows for a box ten high.
    lht::writeFile(dir + "/huge.bdf", bdf("BBX 300 10 0 -2", 300, 10));
    lht::writeFile(dir + "/far.bdf", bdf("BBX 8 10 0 -2", 400, 10));
    lht::writeFile(dir + "/short.bdf", bdf("BBX 8 10 0 -2", 8, 9));
    lht::writeFile(dir + "/vxxinfo.png", "x");
    rt->temp().mkdirs("bad/odd-video-5");
    writePng(dir + "/odd-video-5/1.png", 4, 4, std::vector<uint8_t>(16, 255), {});
    // One row lower than the first frame, which sets the size for the whole video; the message has
    // to name this second file.
    writePng(dir + "/odd-video-5/2.png", 4, 3, std::vector<uint8_t>(12, 255), {});
    rt->temp().mkdirs("bad/empty-video-5");
    // Each input is packed next to a good main.lua, so it is the only reason to fail. The last two
    // cases give a file a name that the packer writes itself, vxxinfo and main.vxz.
    struct Case {
        const char* input;
        const char* message;
    } cases[] = {
        {"fake.png", "fake.png: not a PNG file"},
        {"odd-table-5-5.png", "odd-table-5-5.png: a 12x6 picture is not a whole number of 5x5 cells"},
        {"text.wav", "text.wav: not a WAV file"},
        {"float.wav", "float.wav: 32-bit samples: only 8 and 16-bit PCM"},
        {"ima.wav", "ima.wav: compressed WAV data (format 17)"},
        {"six.wav", "six.wav: 6 channels"},
        {"broken.bdf", "broken.bdf"},
        {"cut.wav", "cut.wav: its data chunk says 8 bytes, the file holds 4"},
        {"odd.wav", "odd.wav: 7 bytes of data is not a whole number of 16-bit samples"},
        {"split.wav", "split.wav: 6 bytes of data is not a whole number of 16-bit stereo samples"},
        {"bomb.png", "bomb.png: a 30000x30000 picture makes an image of 107 MB, more than the device's 16 MB"},
        {"wide-bomb.png", "wide-bomb.png: a 65535x2100 picture makes an image of 32 MB"},
        {"images/walk-table-100-100=bomb.png", "bomb.png: a 30000x30000 picture"},
        {"huge.bdf", "glyph A: a 300x10 box is larger than a font holds (255 pixels a side)"},
        {"far.bdf", "glyph A: an advance of 400 pixels is more than a font holds (255)"},
        {"short.bdf", "glyph A: its box is 10 rows high, its bitmap has 9"},
        {"gone.wav", "gone.wav"},
        {"odd-video-5", "2.png: 4x3 differs from the 4x4 of the first frame"},
        {"empty-video-5", "empty-video-5: no PNG frames in it"},
        {"vxxinfo=fake.png", "fake.png"},
        {"main.vxz=theme.bin", "theme.bin"},
    };
    lht::writeFile(dir + "/theme.bin", "x");
    for (const Case& c : cases) {
        std::string said;
        EXPECT_NE(pack(dir, std::string("-o Out.vxx main.lua ") + c.input, &said), 0) << c.input;
        // The exit code alone would also accept a failure for another reason, so the message must
        // name the right file and fault.
        EXPECT_NE(said.find(c.message), std::string::npos) << c.input << ": " << said;
        EXPECT_FALSE(exists(dir + "/Out.vxx")) << c.input;
    }
    std::string said;
    // An explicit name before the '=' does not get a bad picture past the check: it is still read
    // as a PNG and refused.
    EXPECT_NE(pack(dir, "-o Out.vxx main.lua a.png=fake.png", &said), 0);
    lht::writeFile(dir + "/one.txt", "1");
    lht::writeFile(dir + "/two.txt", "2");
    // Both files are fine on their own, but they claim one name in the bundle; the packer must
    // refuse instead of letting one replace the other.
    EXPECT_NE(pack(dir, "-o Out.vxx main.lua same.txt=one.txt same.txt=two.txt", &said), 0);
    EXPECT_NE(said.find("one.txt and two.txt would both be same.txt"), std::string::npos) << said;
}

}  // namespace
