// JSON writer output and the reader's results over a table of documents,
// judged by the runtime's own reading rules (32-bit wrapping integers,
// 32-bit floats, "01" accepted, "1e+5" refused, surrogates kept apart),
// plus paths, filters, raw lists, stop texts and the list limits.
#include "foundation/json.h"
#include "foundation/allocator.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string>
#include <vector>

namespace {

// Turns a value into comparable text with its type in front, so that 1 and 1.0 stay apart. Nine
// significant digits are enough to tell any two 32-bit floats apart. A string is copied into the
// result and its ownership is left alone.
std::string describe(const JSONValue& v)
{
    char buf[64];
    switch (v.type) {
    case kJSONNull: return "null";
    case kJSONTrue: return "true";
    case kJSONFalse: return "false";
    case kJSONInteger: snprintf(buf, sizeof buf, "int:%d", v.data.intval); return buf;
    case kJSONFloat: snprintf(buf, sizeof buf, "float:%.9g", v.data.floatval); return buf;
    case kJSONString: return "str:" + std::string(v.data.stringval);
    case kJSONArray: return "array";
    case kJSONTable: return "table";
    }
    return "?";
}

// Records every callback as one line of text.
struct Recorder {
    // Zeroed, so raw lists are off and both accept filters are null unless a test sets them.
    JSONDecoder d = {};
    std::vector<std::string> events;
    std::vector<std::string> errors;
    std::string stopAt; // a member key or item value that stops the decoding

    Recorder()
    {
        // The decoder points back at this object, so a Recorder must not be copied or moved once
        // built.
        d.userdata = this;
        // The callbacks are plain function pointers, so these lambdas capture nothing and reach
        // the recorder through userdata.
        d.onError = [](JSONDecoder* j, const char* message, int line) {
            self(j)->errors.push_back(std::string(message) + "@" + std::to_string(line));
        };
        d.onBeginList = [](JSONDecoder* j, const char* name, int type) {
            self(j)->events.push_back("begin " + std::string(name) + " " + std::to_string(type) + " " + j->path);
        };
        d.onMember = [](JSONDecoder* j, const char* key, JSONValue v) {
            self(j)->events.push_back("member " + std::string(key) + "=" + describe(v) + " " + j->path);
            // The stop is requested after the event was recorded, so the member that caused it is
            // still the last one in the list.
            if (self(j)->stopAt == key)
                json_setDecodeResultText(j, "parse error");
        };
        d.onItem = [](JSONDecoder* j, int pos, JSONValue v) {
            self(j)->events.push_back("item " + std::to_string(pos) + "=" + describe(v) + " " + j->path);
        };
        d.onEndList = [](JSONDecoder* j, const char* name, int type) -> void* {
            self(j)->events.push_back("end " + std::string(name) + " " + std::to_string(type));
            return nullptr;
        };
    }
    static Recorder* self(JSONDecoder* j) { return (Recorder*)j->userdata; }

    int decode(const std::string& text, JSONValue* out = nullptr)
    {
        // Through the reader callback, in small pieces, so that embedded
        // zero bytes and piece boundaries are exercised too.
        struct Src { const std::string* s; size_t pos; } src = { &text, 0 };
        // Hands out at most 7 bytes per call, less if the buffer or the remaining text is smaller,
        // and 0 once the text is used up.
        JSONReader reader = { [](void* u, uint8_t* buf, int cap) -> int {
                                 Src* s = (Src*)u;
                                 size_t n = std::min<size_t>({ (size_t)cap, 7, s->s->size() - s->pos });
                                 memcpy(buf, s->s->data() + s->pos, n);
                                 s->pos += n;
                                 return (int)n;
                             },
                              &src };
        return json_decode(&d, reader, out);
    }
};

struct Doc {
    const char* text;
    int ok;
    const char* value; // the top-level value (when ok), or the first error
};

// Every document decoded alone; the value reported for a top-level scalar.
TEST(JSONDecode, DocumentTable)
{
    // Integers wrap at 32 bits: 3000000000 - 4294967296 gives -1294967296, and 4294967297 gives 1.
    // A positive exponent keeps an integer while the result fits, so 1e3 is an int and 3e9 a
    // float. Most numbers carry a trailing blank because the reader needs a character after them.
    // An expected error ends in @ and its line.
    const Doc docs[] = {
        // numbers
        { "42\n", 1, "int:42" },
        { "42", 0, "" }, // a number needs a character after it
        { "01 ", 1, "int:1" },
        { "-0 ", 1, "int:0" },
        { "- ", 1, "int:0" },
        { "2147483647 ", 1, "int:2147483647" },
        { "2147483648 ", 1, "int:-2147483648" },
        { "-2147483648 ", 1, "int:-2147483648" },
        { "3000000000 ", 1, "int:-1294967296" },
        { "4294967297 ", 1, "int:1" },
        { "1e3 ", 1, "int:1000" },
        { "1E3 ", 1, "int:1000" },
        { "1e0 ", 1, "float:1" },
        { "1e-3 ", 1, "float:0.00100000005" },
        { "-2e2 ", 1, "int:-200" },
        { "3e9 ", 1, "float:3e+09" },
        { "1e+5 ", 0, "decode_value() didn't run to end of file@1" },
        { "1.5 ", 1, "float:1.5" },
        { "-1.25 ", 1, "float:-1.25" },
        { "1.1234567891 ", 1, "float:1.12345684" },
        { "0.1e1 ", 1, "float:1" },
        { "2.5E-1 ", 1, "float:0.25" },
        { "1. ", 0, "bad number format@1" },
        { "1.x", 0, "bad number format@1" },
        { ".5 ", 0, "json decode_value() read unexpected character@1" },
        { "1e999 ", 1, "float:inf" },
        { "1.5e999 ", 1, "float:inf" },
        { "+1 ", 0, "json decode_value() read unexpected character@1" },
        // literals
        { "true", 1, "true" },
        { "false", 1, "false" },
        { "null", 1, "null" },
        { " \t\r\n null \n", 1, "null" },
        { "tru", 0, "expected \"true\"@1" },
        { "fals", 0, "expected \"false\"@1" },
        { "nul", 0, "expected \"null\"@1" },
        { "nULL", 0, "expected \"null\"@1" },
        { "True", 0, "json decode_value() read unexpected character@1" },
        // strings and escapes
        { "\"abc\"", 1, "str:abc" },
        { "\"\"", 1, "str:" },
        { "\"a\\\"b\\\\c\\/d\"", 1, "str:a\"b\\c/d" },
        { "\"\\b\\f\\n\\r\\t\"", 1, "str:\b\f\n\r\t" },
        { "\"\\u0041\\u00e9\\u20AC\"", 1, "str:A\xC3\xA9\xE2\x82\xAC" },
        { "\"\\ud83d\\ude00\"", 1, "str:\xED\xA0\xBD\xED\xB8\x80" }, // not combined
        { "\"\\x\"", 0, "invalid escape character@1" },
        { "\"abc", 0, "read_string() hit end of file@1" },
        { "\"abc\\", 0, "read_string() hit end of file@1" },
        { "\"line\nbreak\"", 1, "str:line\nbreak" }, // control characters copied as they are
        { "\"\xC3\x28\xFE\"", 1, "str:\xC3\x28\xFE" }, // invalid UTF-8 passes through
        { "\"a\xFF\"", 0, "read_string() hit end of file@1" }, // 0xFF reads like the end
        // lists at the top level
        { "[]", 1, "array" },
        { "{}", 1, "table" },
        { "[1,]", 0, "json decode_value() read unexpected character@1" },
        { "[1 2]", 0, "decode_array() didn't find ']'@1" },
        { "[1", 0, "" },
        { "[1,", 0, "json decode_value() read unexpected character@1" },
        { "[\"a\"", 0, "decode_array() didn't find ']'@1" },
        { "{\"a\" 1}", 0, "decode_table expected ':'@1" },
        { "{\"a\":1 \"b\":2}", 0, "decode_table expected ','@1" },
        { "{a:1}", 0, "decode_table expected '\"'@1" },
        { "{\"a\":1,}", 0, "decode_table expected '\"'@1" },
        { "{\"a\":}", 0, "json decode_value() read unexpected character@1" },
        // the whole input
        { "", 0, "empty file@1" },
        { " \n\n ", 0, "empty file@3" },
        { "1 2", 0, "decode_value() didn't run to end of file@1" },
        { "[] x", 0, "decode_value() didn't run to end of file@1" },
        { "{}\n\n}", 0, "decode_value() didn't run to end of file@3" },
        { "[]\xFF trailing", 1, "array" }, // 0xFF reads like the end of the input
        { "\x01", 0, "json decode_value() read unexpected character@1" },
    };
    for (const Doc& doc : docs) {
        Recorder r;
        JSONValue v = {};
        int ok = r.decode(doc.text, &v);
        EXPECT_EQ(ok, doc.ok) << doc.text;
        if (ok) {
            EXPECT_EQ(describe(v), doc.value) << doc.text;
            EXPECT_TRUE(r.errors.empty()) << doc.text;
            // The caller owns the string of a top-level value and has to release it.
            if (v.type == kJSONString)
                vx_free(v.data.stringval);
        } else if (doc.value[0]) {
            ASSERT_FALSE(r.errors.empty()) << doc.text;
            // Only the first message is compared.
            EXPECT_EQ(r.errors[0], doc.value) << doc.text;
        } else {
            // An empty expectation stands for a document that is refused without any message.
            EXPECT_TRUE(r.errors.empty()) << doc.text << ": " << (r.errors.empty() ? "" : r.errors[0]);
        }
    }
}

TEST(JSONDecode, EmbeddedZeroByteIsAnUnexpectedCharacter)
{
    Recorder r;
    // The length is passed explicitly, because a std::string built from the literal alone would
    // end at the zero byte. The zero ends the number 1, and the array then finds neither a comma
    // nor a bracket.
    EXPECT_EQ(r.decode(std::string("[1\0]", 4)), 0);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0], "decode_array() didn't find ']'@1");
}

TEST(JSONDecode, InvalidHexDigitIsReportedAndDecodingGoesOn)
{
    Recorder r;
    JSONValue v;
    // An error can be reported and the decoding still succeed, so a non-empty error list alone
    // does not mean failure.
    ASSERT_EQ(r.decode("\"\\u004G!\"", &v), 1);
    EXPECT_EQ(r.errors, (std::vector<std::string>{ "invalid hexadecimal digit@1" }));
    EXPECT_EQ(std::string(v.data.stringval), "@!"); // the bad digit counts as 0: U+0040
    vx_free(v.data.stringval);
}

TEST(JSONDecode, TopLevelScalarIsReportedAsItemZero)
{
    Recorder r;
    ASSERT_EQ(r.decode("7 "), 1);
    // Position 0 marks a value outside any list; positions inside arrays start at 1.
    EXPECT_EQ(r.events, (std::vector<std::string>{ "item 0=int:7 _root" }));
    // The item comes before the check for the end of the input.
    Recorder r2;
    EXPECT_EQ(r2.decode("7 8"), 0);
    EXPECT_EQ(r2.events, (std::vector<std::string>{ "item 0=int:7 _root" }));
}

TEST(JSONDecode, ArrayPositionsAndRootName)
{
    Recorder r;
    ASSERT_EQ(r.decode("[1, 2, 3]"), 1);
    // The number after the name is the list's type: 6 for an array, 7 for a table.
    EXPECT_EQ(r.events, (std::vector<std::string>{ "begin _root 6 _root", "item 1=int:1 _root", "item 2=int:2 _root",
                                                   "item 3=int:3 _root", "end _root 6" }));
}

TEST(JSONDecode, NamesAndPathsOfNestedLists)
{
    Recorder r;
    ASSERT_EQ(r.decode("{\"a\":{\"b\":[true,{\"c\":null}]}}"), 1);
    // A list's own events come first, and only after its end does the parent report it as a member
    // or item. The path during a member or item callback is that of the enclosing list. Keys are
    // joined with a dot and array positions added in brackets, while the root's name is left out
    // before a key.
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "begin _root 7 _root",
                            "begin a 7 a",
                            "begin b 6 a.b",
                            "item 1=true a.b",
                            "begin b[2] 7 a.b[2]",
                            "member c=null a.b[2]",
                            "end b[2] 7",
                            "item 2=table a.b",
                            "end b 6",
                            "member b=array a",
                            "end a 7",
                            "member a=table _root",
                            "end _root 7",
                        }));
    Recorder r2;
    ASSERT_EQ(r2.decode("[[1],{\"k\":[2]}]"), 1);
    // When the root is an array its name does appear, since a position needs something to stand
    // on: _root[1], then _root[2].k.
    EXPECT_EQ(r2.events, (std::vector<std::string>{
                             "begin _root 6 _root",
                             "begin _root[1] 6 _root[1]",
                             "item 1=int:1 _root[1]",
                             "end _root[1] 6",
                             "item 1=array _root",
                             "begin _root[2] 7 _root[2]",
                             "begin k 6 _root[2].k",
                             "item 1=int:2 _root[2].k",
                             "end k 6",
                             "member k=array _root[2]",
                             "end _root[2] 7",
                             "item 2=table _root",
                             "end _root 6",
                         }));
}

TEST(JSONDecode, LongPathsReportOverflowButKeysStayWhole)
{
    // One key of 200 characters fits in the path, but two with a dot between them, 401 characters,
    // do not. The marker then replaces the whole path rather than cutting it short.
    std::string key(200, 'k');
    std::string doc = "{\"" + key + "\":{\"" + key + "\":{\"x\":1}}}";
    Recorder r;
    ASSERT_EQ(r.decode(doc), 1);
    EXPECT_EQ(r.events[1], "begin " + key + " 7 " + key);
    EXPECT_EQ(r.events[2], "begin <path overflow> 7 <path overflow>");
    EXPECT_EQ(r.events[3], "member x=int:1 <path overflow>");
    // Event 4 is the end of the inner list; after it the path is back to the outer key, so the
    // overflow does not stick.
    EXPECT_EQ(r.events[5], "member " + key + "=table " + key);
}

TEST(JSONDecode, LongStringsAndKeys)
{
    std::string big(100000, 'x');
    // Marks at uneven places, so that a piece lost, repeated or moved while the buffer grows
    // changes the text.
    for (size_t i = 0; i < big.size(); i += 997)
        big[i] = 'y';
    Recorder r;
    JSONValue v;
    ASSERT_EQ(r.decode("\"" + big + "\"", &v), 1);
    EXPECT_EQ(std::string(v.data.stringval), big);
    vx_free(v.data.stringval);
    // Lengths on both sides of 128, and one far above, each used as a key and as a value.
    for (size_t n : { 123, 124, 125, 126, 127, 128, 300 }) {
        Recorder r2;
        std::string s(n, 'q');
        ASSERT_EQ(r2.decode("{\"" + s + "\":\"" + s + "\"}"), 1) << n;
        EXPECT_EQ(r2.events[1], "member " + s + "=str:" + s + " _root") << n;
    }
}

TEST(JSONDecode, FiltersSkipValuesWithoutCallbacks)
{
    Recorder r;
    // A filter that returns 0 drops the value, including whatever is nested in it. Here that
    // covers the keys starting with s and the second item of each array.
    r.d.acceptMember = [](JSONDecoder*, const char* key) -> int { return key[0] != 's'; };
    r.d.acceptItem = [](JSONDecoder*, int pos) -> int { return pos != 2; };
    // The skipped parts contain brackets inside double and single quotes, which must not be taken
    // for the end of the list. Skipped items still count, so 30 is reported at position 3.
    ASSERT_EQ(r.decode("{\"skip\":{\"x\":[1,\"]\",'}']},\"keep\":[10,[20,\"}\"],30],\"s2\":\"zz\",\"s3\":-4}"), 1);
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "begin _root 7 _root",
                            "begin keep 6 keep",
                            "item 1=int:10 keep",
                            "item 3=int:30 keep",
                            "end keep 6",
                            "member keep=array _root",
                            "end _root 7",
                        }));
    // The end of the input inside a skipped list ends the skip quietly;
    // the table then misses its separator.
    Recorder r2;
    r2.d.acceptMember = [](JSONDecoder*, const char*) { return 0; };
    EXPECT_EQ(r2.decode("{\"a\":[1,2"), 0);
    EXPECT_EQ(r2.errors, (std::vector<std::string>{ "decode_table expected ','@1" }));
}

TEST(JSONDecode, RawListsDeliverTheirText)
{
    Recorder r;
    r.d.rawLists = 1;
    JSONValue v;
    ASSERT_EQ(r.decode("{\"a\":[1, \"]\" ]}", &v), 1);
    ASSERT_EQ(v.type, kJSONString);
    // The text lies between the outer braces, without them but with the blank before the closing
    // one. The bracket inside the string does not end the list.
    EXPECT_EQ(std::string(v.data.stringval), "\"a\":[1, \"]\" ]");
    // A raw list has no end event, and its content arrives as one string instead of member and
    // item callbacks.
    EXPECT_EQ(r.events, (std::vector<std::string>{ "begin _root 7 _root", "item 0=str:\"a\":[1, \"]\" ] _root" }));
    vx_free(v.data.stringval);

    // A callback may switch raw lists on for one list only.
    Recorder r2;
    // Runs at the start of each list, so it also switches raw lists off again for the root and for
    // n. It replaces the recorder's own callback, which is why no begin events appear below.
    r2.d.onBeginList = [](JSONDecoder* j, const char* name, int) { j->rawLists = std::string(name) == "raw"; };
    ASSERT_EQ(r2.decode("{\"raw\":{ \"x\" : [1] , 'y}' : \"\\\"}\" },\"n\":[5]}"), 1);
    // The blank after the opening brace is dropped and the one before the closing brace kept;
    // together with the separator added by the recorder that makes two blanks before _root. The
    // escaped quote does not end the string, so the brace after it is still text.
    EXPECT_EQ(r2.events, (std::vector<std::string>{
                             "member raw=str:\"x\" : [1] , 'y}' : \"\\\"}\"  _root",
                             "item 1=int:5 n",
                             "end n 6",
                             "member n=array _root",
                             "end _root 7",
                         }));
    Recorder r3;
    // The root itself is read as a raw list here, so the input ending inside it fails with the
    // array's message.
    r3.d.rawLists = 1;
    EXPECT_EQ(r3.decode("[1, [2"), 0);
    EXPECT_EQ(r3.errors, (std::vector<std::string>{ "decode_array() didn't find ']'@1" }));
}

TEST(JSONDecode, CallbackChangesEndWithTheirList)
{
    // onBeginList of "inner" swaps the item callback; after the list the
    // outer one is back.
    static std::vector<std::string> seen;
    seen.clear();
    Recorder r;
    r.d.onBeginList = [](JSONDecoder* j, const char* name, int) {
        if (std::string(name) == "inner")
            j->onItem = [](JSONDecoder*, int pos, JSONValue) { seen.push_back("inner " + std::to_string(pos)); };
    };
    ASSERT_EQ(r.decode("{\"inner\":[1,2],\"outer\":[3]}"), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{ "inner 1", "inner 2" }));
    // The item of the second list reaches the recorder's own callback, which shows that the
    // replacement ended with its list.
    EXPECT_NE(std::find(r.events.begin(), r.events.end(), "item 1=int:3 outer"), r.events.end());
}

TEST(JSONDecode, StopTextEndsTheDecoding)
{
    Recorder r;
    r.stopAt = "b";
    EXPECT_EQ(r.decode("{\"a\":1,\n\"b\":2,\"c\":3}"), 0);
    // The stop text is delivered through the error callback with the current line, and c is never
    // read.
    EXPECT_EQ(r.errors, (std::vector<std::string>{ "parse error@2" }));
    EXPECT_EQ(r.events.back(), "member b=int:2 _root");
    // A stop text left in the caller's record from before is cleared.
    Recorder r2;
    r2.d.stopText = "stale";
    EXPECT_EQ(r2.decode("[1]"), 1);
}

TEST(JSONDecode, ArraySizeLimit)
{
    // Builds 99999 zeros with no closing bracket, so that the same text serves for the largest
    // accepted array and for one item more.
    std::string ok = "[";
    for (int i = 0; i < 99999; ++i)
        ok += i ? ",0" : "0";
    Recorder r;
    // Without an item callback the recorder does not collect a text line for each of the items.
    r.d.onItem = nullptr;
    ASSERT_EQ(r.decode(ok + "]"), 1);
    Recorder r2;
    r2.d.onItem = nullptr;
    EXPECT_EQ(r2.decode(ok + ",0]"), 0);
    EXPECT_EQ(r2.errors, (std::vector<std::string>{ "max array size 99999@1" }));
}

TEST(JSONDecode, NestingLimit)
{
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    Recorder r;
    // The limit itself is still accepted; the first depth refused is one above it.
    EXPECT_EQ(r.decode(nested(kJSONMaxDepth)), 1);
    Recorder r2;
    EXPECT_EQ(r2.decode(nested(kJSONMaxDepth + 1)), 0);
    EXPECT_EQ(r2.errors, (std::vector<std::string>{ "max nesting depth 512@1" }));
    Recorder r3; // a million open brackets: refused, no stack overflow
    EXPECT_EQ(r3.decode(std::string(1000000, '[')), 0);
    Recorder r4;
    r4.d.rawLists = 1; // raw and skipped lists are matched without recursion
    EXPECT_EQ(r4.decode(nested(100000)), 1);
}

TEST(JSONDecode, LineNumbers)
{
    Recorder r;
    EXPECT_EQ(r.decode("[\n1,\n\n\"a\nb\"\n,x]"), 0);
    // Five line feeds come before the x, but the one inside the string is not counted, so the
    // reported line is 1 + 4 = 5.
    EXPECT_EQ(r.errors, (std::vector<std::string>{ "json decode_value() read unexpected character@5" }));
}

TEST(JSONDecode, NullArgumentsAndNoOutput)
{
    Recorder r;
    EXPECT_EQ(json_decodeString(&r.d, nullptr, nullptr), 0);
    EXPECT_EQ(json_decodeString(nullptr, "1 ", nullptr), 0);
    JSONValue v = {};
    // A marker that is not a type produced here, to show that v is left alone until a decoding
    // with an output succeeds.
    v.type = 99;
    EXPECT_EQ(json_decodeString(&r.d, "\"str\"", nullptr), 1); // no out: the copy is not kept
    EXPECT_EQ(json_decodeString(&r.d, "[1, x]", &v), 0);
    EXPECT_EQ(v.type, 99); // not written on failure
    JSONDecoder bare = {};  // every callback null
    // Null callbacks are skipped at each level, and the result still tells the type of the root.
    EXPECT_EQ(json_decodeString(&bare, "{\"a\":[1,{\"b\":\"c\"}]}", &v), 1);
    EXPECT_EQ(v.type, kJSONTable);
    EXPECT_EQ(json_decodeString(&bare, "{\"a\":", &v), 0);
}

// ---- writer ----

struct Out {
    // The encoder keeps a pointer to this object for its output callback, so an Out must stay
    // where it was built.
    std::string text;
    JSONEncoder e;
    explicit Out(int pretty)
    {
        // Output arrives in pieces given by pointer and length, so each is appended by length, not
        // as a terminated string.
        json_initEncoder(&e, [](void* u, const char* t, int n) { ((Out*)u)->text.append(t, (size_t)n); }, this, pretty);
    }
};

TEST(JSONEncode, CompactAndPretty)
{
    for (int pretty : { 0, 1 }) {
        Out o(pretty);
        JSONEncoder* e = &o.e;
        e->startTable(e);
        // The number after the key is its length in bytes.
        e->addTableMember(e, "a", 1);
        e->writeInt(e, 1);
        e->addTableMember(e, "b", 1);
        e->startArray(e);
        e->addArrayMember(e);
        e->writeTrue(e);
        e->endArray(e);
        e->endTable(e);
        // The pretty form puts a blank after the colon only when a list follows. The comma before
        // b comes from adding the second member, not from ending the first.
        EXPECT_EQ(o.text, pretty ? "{\n\t\"a\":1,\n\t\"b\": [\n\t\ttrue\n\t]\n}" : "{\"a\":1,\"b\":[true]}");
    }
    Out o(1);
    o.e.startTable(&o.e);
    o.e.addTableMember(&o.e, "k", 1);
    o.e.startTable(&o.e);
    o.e.endTable(&o.e);
    o.e.endTable(&o.e);
    // An empty list in the pretty form still gets a line break before its closing brace.
    EXPECT_EQ(o.text, "{\n\t\"k\": {\n\t}\n}");
    EXPECT_EQ(json_initEncoder(nullptr, nullptr, nullptr, 0), nullptr);
    Out two(2); // only bit 0 of the flag counts
    EXPECT_EQ(two.e.pretty, 0u);
}

TEST(JSONEncode, Scalars)
{
    // Numbers are written with 14 significant digits, so 1/3 has fourteen threes. Values beyond
    // the range of a 32-bit float, such as 1e39, become null like NaN and infinity, while the
    // largest float is still written as a number.
    struct { double v; const char* text; } doubles[] = {
        { 0.1, "0.1" }, { 1e39, "null" }, { -1e39, "null" }, { NAN, "null" }, { INFINITY, "null" },
        { 3.4028234663852886e38, "3.4028234663853e+38" }, { -2.5, "-2.5" }, { 1.0 / 3, "0.33333333333333" },
    };
    for (auto d : doubles) {
        Out o(0);
        json_writeDouble(&o.e, d.v);
        EXPECT_EQ(o.text, d.text);
    }
    Out o(0);
    json_writeInt(&o.e, INT32_MIN);
    json_writeNull(&o.e);
    json_writeFalse(&o.e);
    EXPECT_EQ(o.text, "-2147483648nullfalse");
}

TEST(JSONEncode, StringEscapes)
{
    struct { std::string in, out; } cases[] = {
        { "\t\"", "\"\\t\\\"\"" },
        { std::string("a\0b", 3), "\"a\\u0000b\"" },
        { "\x01\x0b\x1b\x7f/", "\"\\u0001\\u000b\\u001b\x7f/\"" },
        { "\b\f\n\r\\", "\"\\b\\f\\n\\r\\\\\"" },
        { "\xC3\xA9\xFF", "\"\xC3\xA9\xFF\"" },
    };
    for (auto& c : cases) {
        Out o(0);
        json_writeString(&o.e, c.in.data(), (int)c.in.size());
        EXPECT_EQ(o.text, c.out);
        int n = 0;
        // Returns newly allocated text with the quotes included, to be released with vx_free; the
        // length comes back through n.
        char* esc = json_escapeString(c.in.data(), (int)c.in.size(), &n);
        EXPECT_EQ(std::string(esc, (size_t)n), c.out);
        vx_free(esc);
    }
    // Long strings (past the small buffer) give the same text.
    std::string big;
    // Byte values 0 to 39 in turn mix plain characters, short escapes and six-character escapes,
    // so the text grows well beyond its 500 input bytes.
    for (int i = 0; i < 500; ++i)
        big += (char)(i % 40);
    Out o(0);
    json_writeString(&o.e, big.data(), (int)big.size());
    // The length may be left out. The result can then be used as a C string, since the zero bytes
    // of the input were turned into escapes.
    char* esc = json_escapeString(big.data(), (int)big.size(), nullptr);
    EXPECT_EQ(o.text, esc);
    vx_free(esc);
}

TEST(JSONRoundTrip, WriterOutputReadsBack)
{
    Out o(1);
    JSONEncoder* e = &o.e;
    e->startTable(e);
    // The quote in the key has to be escaped on writing and restored on reading; the length of 6
    // counts it as one byte.
    e->addTableMember(e, "name\"q", 6);
    e->writeString(e, "tab\there \xE2\x82\xAC", 13);
    e->addTableMember(e, "list", 4);
    e->startArray(e);
    // Five integers on both sides of zero; the float added after them lands at position 6.
    for (int i = -2; i <= 2; ++i) {
        e->addArrayMember(e);
        e->writeInt(e, i * 1000000);
    }
    e->addArrayMember(e);
    e->writeDouble(e, 0.5);
    e->endArray(e);
    e->endTable(e);
    Recorder r;
    // The pretty output is read back, so its line breaks and tabs have to be accepted between the
    // tokens.
    ASSERT_EQ(r.decode(o.text), 1) << o.text;
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "begin _root 7 _root",
                            "member name\"q=str:tab\there \xE2\x82\xAC _root",
                            "begin list 6 list",
                            "item 1=int:-2000000 list",
                            "item 2=int:-1000000 list",
                            "item 3=int:0 list",
                            "item 4=int:1000000 list",
                            "item 5=int:2000000 list",
                            "item 6=float:0.5 list",
                            "end list 6",
                            "member list=array _root",
                            "end _root 7",
                        }));
}

} // namespace
