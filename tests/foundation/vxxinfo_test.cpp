// The info-file parser and the metadata reader: line rules, keys matched
// over their own length, case rules per key, language variants.
#include "foundation/vxxinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds short info texts to the parser and the metadata reader and compares what they extract. For
// the parser, a callback copies each key and value into a list of lines, which the tests compare
// as a whole. The metadata tests read a text into a struct, check its fields and then free it. The
// last test calls the key comparison directly, the rule behind the shortened keys in the tables
// above it.
struct Line {
    std::string key, value;
    bool operator==(const Line& o) const { return key == o.key && value == o.value; }
};

int collect(const char* key, int kl, const char* value, int vl, void* ud)
{
    auto* lines = (std::vector<Line>*)ud;
    // Key and value arrive with lengths, so they are copied by length and not read as terminated
    // strings.
    lines->push_back({std::string(key, (size_t)kl), std::string(value, (size_t)vl)});
    // Answers 1 after the first and second lines and 0 after the third, which ends the parse.
    return lines->size() < 3 ? 1 : 0;  // stops after the third line
}

std::vector<Line> parse(const std::string& text)
{
    std::vector<Line> lines;
    vxxinfo_parse(text.data(), (int)text.size(), collect, &lines);
    return lines;
}

TEST(VxxInfoParse, LineRules)
{
    // The split is at the first equals sign, so b==2= has the value =2=. A line without one never
    // reaches the handler.
    EXPECT_EQ(parse("a=1\r\nno equals\nb==2=\n"), (std::vector<Line>{{"a", "1"}, {"b", "=2="}}));
    EXPECT_EQ(parse("=empty\n  k = v \nlast=no newline"),
              (std::vector<Line>{{"", "empty"}, {"  k ", " v "}, {"last", "no newline"}}))
        << "nothing is trimmed; the last line may lack its newline";
    EXPECT_EQ(parse("x=1\r\r\n"), (std::vector<Line>{{"x", "1\r"}})) << "only one \\r is dropped";
    EXPECT_EQ(parse("1=a\n2=b\n3=c\n4=d\n").size(), 3u) << "a handler answering 0 stops the parse";
    EXPECT_TRUE(parse("").empty());

    // The length bounds the parse: bytes past it are never read.
    std::string text = "a=1\nb=2";
    std::vector<Line> lines;
    // Five bytes cover a=1, the newline and b. That last piece has no equals sign inside the
    // bound, so it gives no line. Reading further would add b=2.
    vxxinfo_parse(text.data(), 5, collect, &lines);
    EXPECT_EQ(lines, (std::vector<Line>{{"a", "1"}}));
}

TEST(VxxInfoMetadata, KeysMatchOverTheirOwnLengthWithPerKeyCaseRules)
{
    struct Case {
        const char* text;
        // A null here means that the field must stay null. An empty key fills both name and
        // author, and when a key is repeated the later line wins.
        const char* name;
        const char* author;
        const char* bundleID;
        const char* buildNumber;
        // Filled from either vxxversion or sdkversion, and 0 when neither is present.
        int32_t sdk;
    } cases[] = {
        {"name=Game\nauthor=Me\nbundleID=com.x.y\nbuildNumber=7\nvxxversion=20100\n", "Game", "Me", "com.x.y", "7", 20100},
        {"nam=Short\n", "Short", nullptr, nullptr, nullptr, 0},
        {"=Both\n", "Both", "Both", nullptr, nullptr, 0},
        {"NAME=Upper\nBUNDLEID=com.a.b\nBUILDNUMBER=9\n", nullptr, nullptr, "com.a.b", "9", 0},
        {"names=Longer\nvxxversions=1\n", nullptr, nullptr, nullptr, nullptr, 0},
        {"sdkversion=10500\n", nullptr, nullptr, nullptr, nullptr, 10500},
        {"VXXVERSION=20000\nname=A\nname=B\n", "B", nullptr, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GameMetadata m;
        vxxinfo_readMetadata(&m, c.text, (int)strlen(c.text));
        auto expect = [](const char* want, const char* got) {
            if (want == nullptr) EXPECT_EQ(got, nullptr);
            else EXPECT_STREQ(got, want);
        };
        expect(c.name, m.name);
        expect(c.author, m.author);
        expect(c.bundleID, m.bundleID);
        expect(c.buildNumber, m.buildNumber);
        EXPECT_EQ(m.sdkVersion, c.sdk);
        vxxinfo_freeMetadata(&m);
        // Freeing also clears the pointer, so no stale one is left in the struct.
        EXPECT_EQ(m.name, nullptr);
    }
}

TEST(VxxInfoMetadata, LanguageVariantsAndTheOtherFields)
{
    const char* text =
        "description=Plain\n"
        "description_jp=Japanese\n"
        "imagePath=images/card\n"
        "LaunchSoundPath=sounds/go\n"
        "musicpath=music/loop\n"
        "MusicPath=ignored\n"
        "hash=abc\n"
        "version=1.2\n"
        "contentWarning=violence\n"
        "contentwarning2_en=blood\n"
        "titlefont=fonts/t\n"
        "messageFont=fonts/m\n";
    GameMetadata m;
    vxxinfo_readMetadata(&m, text, (int)strlen(text));
    EXPECT_STREQ(m.description, "Plain") << "the Japanese variant is ignored in English";
    EXPECT_STREQ(m.imagePath, "images/card");
    EXPECT_STREQ(m.launchSoundPath, "sounds/go");
    // MusicPath comes later and would have replaced the value if its case were accepted.
    EXPECT_STREQ(m.musicPath, "music/loop") << "musicpath is exact in case";
    EXPECT_STREQ(m.hash, "abc");
    EXPECT_STREQ(m.version, "1.2");
    EXPECT_STREQ(m.contentWarning, "violence");
    // Only the _en variant is in the text, so an English suffix is enough to fill the field.
    EXPECT_STREQ(m.contentWarning2, "blood");
    EXPECT_STREQ(m.titleFont, "fonts/t");
    EXPECT_STREQ(m.messageFont, "fonts/m");
    vxxinfo_freeMetadata(&m);
}

TEST(VxxInfoMetadata, KeyMatching)
{
    // Only the three characters given are compared, so a prefix matches. The last argument chooses
    // whether case is ignored (1) or must agree (0).
    EXPECT_TRUE(vxxinfo_keyMatches("bun", 3, "bundleID", 1));
    EXPECT_TRUE(vxxinfo_keyMatches("BUNDLEid", 8, "bundleID", 1));
    EXPECT_FALSE(vxxinfo_keyMatches("BUNDLEid", 8, "bundleID", 0));
    // Nine characters cannot match a name of eight.
    EXPECT_FALSE(vxxinfo_keyMatches("bundleIDs", 9, "bundleID", 1));
    // An empty key has nothing to disagree with, which is how a line starting with an equals sign
    // can fill a field.
    EXPECT_TRUE(vxxinfo_keyMatches("", 0, "name", 0));
}

}  // namespace
