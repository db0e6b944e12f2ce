// Localised strings: lookups in both languages from a game's own tables,
// the fallback to the other table, the failure forgotten at the next launch,
// the "\n" pairs, the binary search's ends, language names, and hostile
// tables whose offsets or terminators lie outside the table.
#include "foundation/allocator.h"
#include "system/localization.h"
#include "system/settings.h"
#include "system_test_support.h"
#include "tools/common/string_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using systest::CGame;
using systest::SystemFixture;

// The host message callback is a plain function, so the messages gather in a static. It outlives
// each test, and the fixture's constructor empties it.
std::vector<std::string>& hostMessages()
{
    static std::vector<std::string> m;
    return m;
}
void collect(const char* text, void*) { hostMessages().push_back(text); }

// Frees the returned text, which the caller owns, and turns a null into "<null>" so it can be
// compared like any string. Language 0 is English, 1 is Japanese and 2 follows the current
// setting.
std::string lookup(const char* key, int language)
{
    char* text = system_getLocalizedText(key, language);
    std::string s = text ? text : "<null>";
    vx_free(text);
    return s;
}

// Created as a local in each test, not through TEST_F. The destructor's body runs before the base
// fixture is torn down, so the callback is gone by then.
struct LocalizationFixture : SystemFixture {
    CGame game;
    LocalizationFixture()
    {
        hostMessages().clear();
        system_setHostMessageCallback(collect, nullptr);
    }
    ~LocalizationFixture() { system_setHostMessageCallback(nullptr, nullptr); }
    // path must begin with a slash, as it is appended to "Disk". The "\\n" and "\\x" in the table
    // are two characters each, a backslash and a letter, so turning them into anything else is
    // left to the lookup.
    void addGame(const std::string& path, bool en, bool jp)
    {
        addCGame(path, "", &game);
        if (en)
            rt.temp().writeFile("Disk" + path + "/en.vxs",
                                strtable::file({{"greet", "Hello"}, {"lines", "one\\ntwo\\x"}, {"only_en", "E"}}));
        if (jp) rt.temp().writeFile("Disk" + path + "/jp.vxs", strtable::file({{"greet", "こんにちは"}}));
    }
};

TEST(LocalizedStrings, LookupsInBothLanguages)
{
    LocalizationFixture f;
    f.addGame("/Games/Both.vxx", true, true);
    ASSERT_EQ(f.launch("/Games/Both.vxx"), 0);
    system_setLanguage(0);
    EXPECT_EQ(lookup("greet", 2), "Hello");
    EXPECT_EQ(lookup("greet", 1), "こんにちは");
    EXPECT_EQ(lookup("lines", 0), "one\ntwo\\x") << "backslash-n becomes a line feed, other pairs stay";
    // The change takes effect in the running game, without a new launch.
    settings_setLanguage(1);
    EXPECT_EQ(lookup("greet", 2), "こんにちは");
    EXPECT_EQ(lookup("only_en", 2), "<null>") << "a key missing from the chosen table is not looked up elsewhere";
    // Only the missing key was reported; the lookups that succeeded before it added no message.
    ASSERT_EQ(hostMessages().size(), 1u);
    EXPECT_EQ(hostMessages()[0], "Localized text not found for the key: only_en\n");
    EXPECT_EQ(lookup(nullptr, 0), "<null>");
    settings_setLanguage(0);
}

TEST(LocalizedStrings, JapaneseWithOnlyEnglishFallsBackAndReportsOnce)
{
    LocalizationFixture f;
    f.addGame("/Games/En.vxx", true, false);
    ASSERT_EQ(f.launch("/Games/En.vxx"), 0);
    // The game has no jp.vxs, so following the setting leads to the English table. The fallback is
    // for a missing table, not for a missing key.
    system_setLanguage(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(lookup("greet", 2), "Hello");
    EXPECT_EQ(lookup("greet", 2), "Hello");
    EXPECT_EQ(lookup("greet", 1), "<null>") << "an explicit language has no fallback";
    std::string out = testing::internal::GetCapturedStdout();
    size_t first = out.find("Failed to load localized strings.\n");
    ASSERT_NE(first, std::string::npos);
    // Searching on from first + 1 finds a second report if there is one; two lookups needed the
    // fallback, but only the first may print.
    EXPECT_EQ(out.find("Failed to load localized strings.", first + 1), std::string::npos) << out;
    system_setLanguage(0);
}

TEST(LocalizedStrings, TheFailureIsForgottenAtTheNextLaunch)
{
    LocalizationFixture f;
    f.addGame("/Games/None.vxx", false, false);
    f.addGame("/Games/Both.vxx", true, true);
    system_setLanguage(0);
    // The first game has no table in either language, so its lookup fails and the failure is
    // remembered. If that lasted past the launch, the second game's lookup would give null
    // although its tables exist.
    ASSERT_EQ(f.launch("/Games/None.vxx"), 0);
    // The capture only keeps the failure line out of the test's own output; the text is thrown
    // away.
    testing::internal::CaptureStdout();
    EXPECT_EQ(lookup("greet", 2), "<null>");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(f.launch("/Games/Both.vxx"), 0);
    EXPECT_EQ(lookup("greet", 2), "Hello");
}

TEST(LocalizedStrings, SearchFindsEveryKeyAndNothingOutside)
{
    // body gives the table without the 16 bytes that stand before it in a file, which is what the
    // search expects.
    std::string one = strtable::body({{"m", "middle"}});
    int n = 0;
    const unsigned char* t = (const unsigned char*)one.data();
    ASSERT_NE(localization_findInTable(t, (int)one.size(), "m", &n), nullptr);
    // The length leaves out the terminator: "middle" is 6.
    EXPECT_EQ(n, 6);
    // With one entry these keys sort before it, after it, at the very start, and just behind it as
    // a longer key with the same beginning.
    for (const char* key : {"a", "z", "", "mm"}) EXPECT_EQ(localization_findInTable(t, (int)one.size(), key, &n), nullptr) << key;

    std::map<std::string, std::string> many;
    // The keys are k0, k7 and so on up to k2093, ordered as strings, so "k14" comes before "k7". A
    // search comparing them as numbers would miss entries.
    for (int i = 0; i < 300; ++i) many[std::string("k").append(std::to_string(i * 7))] = std::string("v").append(std::to_string(i));
    std::string big = strtable::body(many);
    for (const auto& e : many) {
        const char* v = localization_findInTable((const unsigned char*)big.data(), (int)big.size(), e.first.c_str(), &n);
        ASSERT_NE(v, nullptr) << e.first;
        EXPECT_EQ(std::string(v, (size_t)n), e.second);
    }
    // Not a multiple of 7, yet the beginning of keys such as "k14", so a match on the prefix alone
    // would show up here.
    EXPECT_EQ(localization_findInTable((const unsigned char*)big.data(), (int)big.size(), "k1", &n), nullptr);
}

TEST(LocalizedStrings, HostileTablesFindNothing)
{
    std::string good = strtable::body({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    // Returns a copy of the good table with four bytes at the given place replaced, lowest byte
    // first: 5000 is written as 88 13 00 00 in hex.
    auto with = [&](size_t at, uint32_t word) {
        std::string t = good;
        for (int i = 0; i < 4; ++i) t[at + (size_t)i] = (char)((word >> (8 * i)) & 0xFF);
        return t;
    };
    struct Case {
        const char* what;
        std::string table;
    } cases[] = {
        {"count beyond the size", with(0, 5000)},
        {"offset past the end", with(4, 0x7FFFFFF0)},
        {"offsets out of order", with(4, 200)},
        {"no terminators", good.substr(0, good.size() - 3)},
        {"value runs to the end", good.substr(0, good.size() - 1)},
        {"only the index", good.substr(0, 12)},
        {"empty", std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For the empty table data() may be null, so the search is also tried with no table at all
        // and a size of 0.
        std::vector<unsigned char> exact(c.table.begin(), c.table.end());  // no slack after it for ASan
        for (const char* key : {"a", "b", "c"}) {
            int n = -1;
            const char* v = localization_findInTable(exact.data(), (int)exact.size(), key, &n);
            // Some damage leaves other entries readable, so a hit is allowed. What counts is that
            // the value and its whole length stay inside the table.
            if (v != nullptr) {
                EXPECT_GE((const unsigned char*)v, exact.data());
                EXPECT_LE((const unsigned char*)v + n, exact.data() + exact.size());
            }
        }
    }
}

TEST(LocalizedStrings, TheExampleGameCarriesBothTables)
{
    for (auto [name, title] : {std::pair<const char*, const char*>{"en.vxs", "Ball"}, {"jp.vxs", "ボール"}}) {
        std::ifstream in(std::string(VX_BINARY_DIR) + "/sdk/Disk/Games/Example.vxx/" + name, std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), {});
        // Must hold before the search below, which skips 16 bytes and passes the size less 16.
        ASSERT_GT(file.size(), 16u) << name;
        EXPECT_EQ(file.substr(0, 12), "Vantorix STR");
        int n = 0;
        const char* v =
            localization_findInTable((const unsigned char*)file.data() + 16, (int)file.size() - 16, "title", &n);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(std::string(v, (size_t)n), title);
    }
}

// The two accepted names match in either case. Everything else, including "ja", an empty name and
// null, gives 0.
TEST(LocalizedStrings, LanguageNames)
{
    struct Case {
        const char* name;
        int language;
    } cases[] = {{"jp", 1}, {"JP", 1}, {"Japanese", 1}, {"JAPANESE", 1}, {"ja", 0}, {"en", 0}, {"", 0}, {nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(localization_languageFromName(c.name), c.language) << (c.name ? c.name : "null");
}

}  // namespace
