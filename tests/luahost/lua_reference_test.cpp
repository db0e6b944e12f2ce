// docs/lua-api.md against the namespace of running games: every function,
// table and constant reachable under `vantorix` (for the oldest and newest
// SDK versions a game may name, and for a system app) has a line in the
// reference, and every name the reference lists exists in one of them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "gfx_test_support.h"

namespace {

// The names a reference file lists: every `vantorix...` span on a line that
// starts an entry ("- `...") or a heading ("# `..."); "a:b" means "a.b".
std::set<std::string> listedNames(const std::string& path)
{
    std::set<std::string> names;
    std::ifstream in(path);
    std::string line;
    static const std::regex entry(R"(^(- |#+ )`)");
    static const std::regex span(R"(`(vantorix[A-Za-z0-9_.:]*))");
    while (std::getline(in, line)) {
        if (!std::regex_search(line, entry)) continue;
        for (std::sregex_iterator i(line.begin(), line.end(), span), end; i != end; ++i) {
            std::string n = (*i)[1];
            for (char& c : n)
                if (c == ':') c = '.';
            while (!n.empty() && n.back() == '.') n.pop_back();
            names.insert(n);
        }
    }
    return names;
}

// Every entry under `vantorix`: functions, constants, tables (a table is
// walked once, under the first name met). The game's own callbacks, the
// data tables' fields, the input handler stack's levels and the class
// plumbing (__index, __newindex, __gc, __name, userval_count, _initobj) are not
// entries.
const char* const kWalker = R"LUA(
  local out, seen = {}, {}
  local leaves = {['vantorix.metadata'] = true, ['vantorix.systemInfo'] = true, ['vantorix.argv'] = true}
  local plumbing = {__index = true, __newindex = true, __gc = true, __name = true, userval_count = true, _initobj = true}
  local function walk(t, path)
    if seen[t] then return end
    seen[t] = true
    for k, v in pairs(t) do
      if type(k) == 'string' and not plumbing[k] then
        local p = path .. '.' .. k
        out[#out + 1] = p
        if type(v) == 'table' and not leaves[p] then walk(v, p) end
      end
    end
  end
  vantorix.update = nil
  walk(vantorix, 'vantorix')
  NAMESPACE = table.concat(out, '\n')
)LUA";

class LuaReference : public lht::GfxGame {
protected:
    std::set<std::string> walk(int sdk, const std::string& devicePath)
    {
        start(sdk, devicePath);
        run(kWalker);
        std::set<std::string> names{"vantorix"};
        std::istringstream s(global("NAMESPACE"));
        for (std::string n; std::getline(s, n);) names.insert(n);
        TearDown();
        SetUp();
        return names;
    }
};

TEST_F(LuaReference, EveryEntryHasALineAndEveryLineAnEntry)
{
    std::set<std::string> present;
    struct Game {
        int sdk;
        const char* path;
    } games[] = {{10000, "/Games/Test.vxx"}, {30101, "/Games/Test.vxx"}, {30101, "/System/Test.vxx"}};
    for (const Game& g : games) {
        std::set<std::string> names = walk(g.sdk, g.path);
        ASSERT_GT(names.size(), 100u) << g.sdk << " " << g.path;
        present.insert(names.begin(), names.end());
    }
    std::set<std::string> listed = listedNames(std::string(VX_SOURCE_DIR) + "/docs/lua-api.md");
    std::string missing, unknown;
    for (const std::string& n : present)
        if (!listed.count(n)) missing += "\n  " + n;
    for (const std::string& n : listed)
        if (!present.count(n)) unknown += "\n  " + n;
    EXPECT_EQ(missing, "") << "entries without a line in docs/lua-api.md";
    EXPECT_EQ(unknown, "") << "lines in docs/lua-api.md naming no entry";
}

}  // namespace
