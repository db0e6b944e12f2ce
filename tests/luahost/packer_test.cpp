// The bundle packer as the build runs it: Lua sources and a compiled image
// into a bundle whose archive launches, with the main chunk stored last
// and an info file with the default SDK version.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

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

}  // namespace
