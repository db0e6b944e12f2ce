// The global json module: encodings of the value shapes (arrays, holes,
// mixed tables with their "_array" member, number keys, cycles, scalars),
// decoding back (the "_array" fold, nulls, errors with their line), files
// with a byte-order mark and file objects, pretty output, and the text
// argument forms (light userdata taken over, full userdata refused).
#include <gtest/gtest.h>

#include <string>

#include "foundation/allocator.h"
#include "host_runtime.h"

namespace {

class JSONAPI : public lht::HostRuntime {
protected:
    void SetUp() override
    {
        lht::HostRuntime::SetUp();
        ASSERT_EQ(launchSource("function vantorix.update() end", "bundleID=com.example.json\nvxxversion=30101\n"), 0)
            << errorText();
        ASSERT_EQ(rt->runFrames(1), 1) << errorText();
        data = rt->dataRoot() + "/com.example.json";
    }
    std::string data;
};

TEST_F(JSONAPI, EncodesEachValueShape)
{
    struct Case {
        const char* value;
        const char* json;
    } cases[] = {
        {"{}", "[]"},
        {"{[3] = 'c'}", "[null,null,\"c\"]"},
        {"{[0] = 1}", "{\"0\":1}"},
        {"{1, 2, x = 3}", "{\"_array\":[1,2],\"x\":3}"},
        {"{[1] = 'a', [5.0] = 'e'}", "[\"a\",null,null,null,\"e\"]"},
        {"{[-2] = true}", "{\"-2\":true}"},
        {"{1, [-2] = true}", "{\"_array\":[1],\"-2\":true}"},
        {"1.5", "1.5"},
        {"7", "7"},
        {"nil", "null"},
        {"false", "false"},
        {"'a\\\"b\\n'", "\"a\\\"b\\n\""},
        {"'a\\0b'", "\"a\\u0000b\""},
        {"1/0", "null"},
        {"{{}, {{}}}", "[[],[[]]]"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(std::string("json.encode(") + c.value + ")"), c.json) << c.value;
    // Only the first argument is encoded.
    EXPECT_EQ(eval("json.encode({1}, true)"), "[1]");
    // A function has no JSON form: an error, not its address as text.
    EXPECT_NE(eval("json.encode(print)").find("cannot encode a function"), std::string::npos);
}

TEST_F(JSONAPI, CyclesAreErrorsNamingTheKey)
{
    run("t = {1}; t[2] = t; u = {name = 'u'}; u.self = u; shared = {}; s = {shared, shared}");
    EXPECT_NE(eval("json.encode(t)").find("table contains itself (key 2)"), std::string::npos) << eval("json.encode(t)");
    EXPECT_NE(eval("json.encode(u)").find("table contains itself (key 'self')"), std::string::npos);
    EXPECT_NE(eval("json.encodePretty(u)").find("table contains itself (key 'self')"), std::string::npos);
    // A table met twice but not on its own path is written twice.
    EXPECT_EQ(eval("json.encode(s)"), "[[],[]]");
}

TEST_F(JSONAPI, BadKeysAndDeepNestingAreLuaErrors)
{
    EXPECT_NE(eval("json.encode({[true] = 1})").find("table key must be a number or string"), std::string::npos);
    EXPECT_NE(eval("json.encodePretty({a = 1, [1.5] = 2})").find("attempt to compare"), std::string::npos);
    run("deep = {}; local t = deep; for i = 1, 100000 do t[1] = {}; t = t[1] end");
    EXPECT_NE(eval("json.encode(deep)").find("stack overflow"), std::string::npos);
}

TEST_F(JSONAPI, DecodesAndRoundTrips)
{
    EXPECT_EQ(eval("(function() local t = json.decode('{\"a\":1,\"b\":[true,null,2.5]}') "
                   "return t.a .. ' ' .. tostring(t.b[1]) .. ' ' .. tostring(t.b[2]) .. ' ' .. t.b[3] end)()"),
              "1 true nil 2.5");
    EXPECT_EQ(eval("(function() local t = json.decode('{\"_array\":[10,20],\"x\":1}') "
                   "return t[1] .. ',' .. t[2] .. ',' .. t.x end)()"),
              "10,20,1");
    EXPECT_EQ(eval("json.encode(json.decode('{\"_array\":[10,20],\"x\":1}'))"), "{\"_array\":[10,20],\"x\":1}");
    EXPECT_EQ(eval("json.decode('{\"a\":null}').a"), "nil");
    EXPECT_EQ(eval("math.type(json.decode('3 '))"), "integer");
    EXPECT_EQ(eval("math.type(json.decode('3.25 '))"), "float");
    EXPECT_EQ(eval("json.decode('\"text\"')"), "text");
    std::string message = eval("select(2, json.decode('[1,\\n\"a\"'))");
    EXPECT_EQ(message.substr(message.size() - 10), " at line 2") << message;
    EXPECT_NE(eval("json.decode('{\"_array\":5}')").find("_array member must be a table"), std::string::npos);
    // A bad escape is recorded and the decode goes on; a Lua error after it
    // still frees the recorded message (the leak checker sees it otherwise).
    EXPECT_NE(eval("json.decode('{\"a\":\"\\\\uzzzz\", \"_array\":5}')").find("_array member must be a table"),
              std::string::npos);
    // A decoding error leaves nothing of its partial tables behind.
    EXPECT_EQ(eval("select('#', json.decode('[[[1'))"), "2");
    EXPECT_EQ(eval("getmetatable(json.null)"), "nil");
    EXPECT_EQ(eval("json.null.__tostring() .. json.null.__call()"), "nullnull");
}

TEST_F(JSONAPI, FilesWithBOMFileObjectsAndPrettyOutput)
{
    lht::writeFile(data + "/bom.json", "\xEF\xBB\xBF{\"k\":[1,2]}");
    lht::writeFile(data + "/two.json", "[5]");
    EXPECT_EQ(eval("json.decodeFile('bom.json').k[2]"), "2");
    EXPECT_EQ(eval("json.decodeFile('two.json')[1]"), "5");
    EXPECT_EQ(eval("select(2, json.decodeFile('none.json'))"), "file not found: none.json");
    // A file object is read from its position and stays open.
    EXPECT_EQ(eval("(function() local f = vantorix.file.open('bom.json') f:seek(3) "
                   "local v = json.decodeFile(f) local pos = f:tell() f:close() return v.k[1] .. '@' .. pos end)()"),
              "1@14");
    EXPECT_NE(eval("(function() local f = vantorix.file.open('bom.json') f:close() return json.decodeFile(f) end)()")
                  .find("requires a path or a vantorix.file.file object"),
              std::string::npos);

    run("json.encodeToFile('compact.json', {b = 1, a = {2}})");
    run("json.encodeToFile('pretty.json', true, {b = 1, a = {2}})");
    run("local f = vantorix.file.open('object.json', vantorix.file.kFileWrite) json.encodeToFile(f, {7}) f:close()");
    std::string compact = lht::readFile(data + "/compact.json");
    EXPECT_TRUE(compact == "{\"b\":1,\"a\":[2]}" || compact == "{\"a\":[2],\"b\":1}") << compact;
    EXPECT_EQ(lht::readFile(data + "/pretty.json"), eval("json.encodePretty({b = 1, a = {2}})"));
    EXPECT_LT(lht::readFile(data + "/pretty.json").find("\"a\""), lht::readFile(data + "/pretty.json").find("\"b\""));
    EXPECT_EQ(lht::readFile(data + "/object.json"), "[7]");
    EXPECT_NE(eval("json.encodeToFile('/System/x.json', {})").find("requires a path"), std::string::npos);

    // Output across the writer's 4096-byte buffer boundary arrives whole.
    run("big = {} for i = 1, 3000 do big[i] = string.rep('x', i % 17) end json.encodeToFile('big.json', big)");
    EXPECT_EQ(lht::readFile(data + "/big.json"), eval("json.encode(big)"));
    EXPECT_EQ(eval("#json.decodeFile('big.json')"), "3000");
}

int decodeLight(lua_State* L)
{
    const char* text = lua_tostring(L, 1);
    char* copy = vx_strdup(text);
    lua_getglobal(L, "json");
    lua_getfield(L, -1, "decode");
    lua_pushlightuserdata(L, copy);
    lua_call(L, 1, 2);
    return 2;
}

TEST_F(JSONAPI, TextArgumentForms)
{
    // The light userdata form takes over runtime-allocated text (ASan sees a leak or a double free).
    lua_register(L(), "decodeLight", decodeLight);
    EXPECT_EQ(eval("decodeLight('[4,5]')[2]"), "5");
    EXPECT_NE(eval("select(2, decodeLight('[4,'))").find(" at line 1"), std::string::npos);
    // A full userdata is refused instead of being freed.
    EXPECT_NE(eval("json.decode(vantorix.file.open('main.vxz'))").find("bad argument #1"), std::string::npos);
}

}  // namespace
