// The bundle packer as the build runs it: Lua sources and a compiled image
// into a bundle whose archive launches, with the main chunk stored last
// and an info file with the default SDK version.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "host_runtime.h"

namespace {

using Packer = lht::HostRuntime;

TEST_F(Packer, PacksSourcesAndImagesIntoABundleThatRuns)
{
    std::string dir = rt->temp().mkdirs("src");
    lht::writeFile(dir + "/main.lua", "local t = import 'tools'\nresult = t.twice(21)\nfunction vantorix.update() end\n");
    lht::writeFile(dir + "/tools.lua", "return { twice = function(x) return 2 * x end }\n");
    std::string image(32, '\0');
    image[0] = 8;
    image[2] = 1;
    image[4] = 1;
    std::string vxi = "Vantorix IMG";
    lht::put32(vxi, (uint32_t)image.size());
    lht::writeFile(dir + "/dot.vxi", vxi + image);

    std::string bundle = rt->diskRoot() + "/Games/Packed.vxx";
    std::string command = std::string(VX_BINARY_DIR) + "/tools/packer/vxpack -z -o " + bundle + " -D name=Packed " +
                          dir + "/main.lua " + dir + "/tools.lua --image images/dot=" + dir + "/dot.vxi";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    std::string info = lht::readFile(bundle + "/vxxinfo");
    EXPECT_EQ(info, "name=Packed\nvxxversion=30101\n");
    std::string archive = lht::readFile(bundle + "/main.vxz");
    ASSERT_GE(archive.size(), 16u);
    EXPECT_EQ(archive.substr(0, 12), "Vantorix VXZ");
    EXPECT_EQ((uint8_t)archive[16], 0x81);  // the first entry: a compressed chunk

    sim_requestGameSwitch("/Games/Packed.vxx", nullptr);
    ASSERT_EQ(rt->runFrames(2), 2) << errorText();
    EXPECT_EQ(global("result"), "42");
    EXPECT_EQ(eval("type(imports['images/dot'])"), "userdata");
    EXPECT_EQ(eval("vantorix.metadata.name"), "Packed");
}

TEST_F(Packer, RefusesBrokenSources)
{
    std::string dir = rt->temp().mkdirs("bad");
    lht::writeFile(dir + "/main.lua", "function (\n");
    std::string command = std::string(VX_BINARY_DIR) + "/tools/packer/vxpack -o " + dir + "/Out.vxx " + dir +
                          "/main.lua 2>/dev/null";
    EXPECT_NE(system(command.c_str()), 0);
}

// Runs the packer in dir with the arguments; returns its exit code and
// what it printed (both streams).
int pack(const std::string& dir, const std::string& args, std::string* said)
{
    std::string log = dir + "/vxpack.log";
    std::string command = "cd " + dir + " && " + std::string(VX_BINARY_DIR) + "/tools/packer/vxpack " + args + " >" +
                          log + " 2>&1";
    int status = system(command.c_str());
    *said = lht::readFile(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exists(const std::string& path)
{
    struct stat st;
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
    mkdir((dir + "/folder.lua").c_str(), 0755);
    struct Case {
        const char* args;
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
    };
    for (const Case& c : cases) {
        std::string said;
        EXPECT_NE(pack(dir, c.args, &said), 0) << c.args;
        EXPECT_NE(said.find(c.message), std::string::npos) << c.args << ": " << said;
        EXPECT_FALSE(exists(dir + "/Out.vxx")) << c.args;
        EXPECT_FALSE(exists(dir + "/plain/Out.vxx")) << c.args;
    }
    std::string said;
    ASSERT_EQ(pack(dir, "-o Out.vxx tools.lua main.lua", &said), 0) << said;
    EXPECT_TRUE(exists(dir + "/Out.vxx/main.vxz"));
    EXPECT_FALSE(exists(dir + "/Out.vxx/main.vxz.vxpack-tmp"));
    EXPECT_FALSE(exists(dir + "/Out.vxx/vxxinfo.vxpack-tmp"));
}

}  // namespace
