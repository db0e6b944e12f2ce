// The debug adapter's pure layers: framing of the byte stream, decoding and
// writing of messages, the protocol record writers, the breakpoint chunk key
// and the confined source-file read.
#include "debugger/DebugAdapterBody.h"
#include "debugger/DebugAdapterFraming.h"
#include "debugger/DebugAdapterMessage.h"
#include "debugger/DebuggerSourceFile.h"
#include "debugger/RuntimeSeam.h"
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// These tests hand literal inputs to one layer at a time and compare the exact results, mostly
// from tables of cases whose loops name the failing input. Text goes through small helpers that
// turn it into the byte pointers or JSON values the layers take. The decode test also depends on
// shared state: it installs a console sink that fills a list, empties that list before each bad
// message and takes the sink out at the end. The two breakpoint functions are declared here by
// hand, so these signatures must match their definitions. The last two tests work on real folders
// under the temporary directory, named by process id so that parallel runs stay apart.
std::string BreakpointChunkKey(const std::string& path, const std::string& sourcePath, const std::string& sdkPath);
std::vector<bool> BreakpointCodeLines(const std::string& text);

namespace {

using namespace DebugAdapterFraming;

DebugAdapterFraming::Frame Find(const std::string& bytes)
{
    return FindFrame(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Lives at namespace scope because the sink is a plain function and can carry no state of its own.
// A test that counts entries has to clear it first.
std::vector<std::string> errorLines;
void CaptureSink(int level, const char* text)
{
    // Other levels are dropped, so unrelated console output cannot upset the tests that count
    // lines.
    if (level == 4)
        errorLines.push_back(text);
}

Json::Value Parse(const std::string& text)
{
    Json::Value v;
    std::string errors;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    // The outcome and the error text are ignored, so callers must pass valid JSON; a typo in a
    // literal shows up only as a wrong value in a later expectation.
    r->parse(text.data(), text.data() + text.size(), &v, &errors);
    return v;
}

} // namespace

TEST(DebugAdapterFraming, HeaderBlocksAndLengths)
{
    const std::string body = "{\"a\":1}";
    // The header count includes the blank line: "Content-Length: 7" is 17 bytes, plus 4 for the
    // two line ends, gives 21. Stray bytes in front count too, so the 7 bytes of a lost body make
    // it 28. A "}" may stand directly before the name, but a letter or "-" there makes it another
    // header's name.
    struct Case { std::string bytes; Status status; uint64_t header, length; } cases[] = {
        {"Content-Length: 7\r\n\r\n" + body, Status::Message, 21, 7},
        {"content-length:7\r\n\r\n" + body, Status::Message, 20, 7},           // lower case, no blank
        {"CONTENT-LENGTH:    7\r\n\r\n" + body, Status::Message, 24, 7},       // several blanks
        {"Content-Type: application/json\r\nContent-Length: 7\r\n\r\n" + body, Status::Message, 53, 7},
        {"Content-Length: 7\r\n\r\n{\"a\"", Status::NeedMore, 21, 7},           // body still coming
        {"Content-Length: 7\r\n", Status::NeedMore, 0, 0},                      // header still coming
        {"Content-Type: x\r\n\r\n" + body, Status::NoLength, 19, 0},            // length required
        {"Content-Length: 7x\r\n\r\n" + body, Status::Message, 22, 7},        // the digits the search finds
        {"Content-Length: x7\r\n\r\n", Status::NoLength, 22, 0},
        {"garbage\r\n\r\n", Status::NoLength, 11, 0},                           // not "Name: value"
        {"{\"a\":1}Content-Length: 7\r\n\r\n" + body, Status::Message, 28, 7},   // a lost body's bytes in front
        {"Content-Length : 7\r\n\r\n" + body, Status::Message, 22, 7},
        {"X-Content-Length: 7\r\n\r\n" + body, Status::NoLength, 23, 0},     // another header's name
        {"XContent-Length: 7\r\n\r\n" + body, Status::NoLength, 22, 0},
        {"X-Content-Length: 9\r\nContent-Length: 7\r\n\r\n" + body, Status::Message, 42, 7},
        {"Content-Length: 16777217\r\n\r\n", Status::Reset, 0, 0},               // above the cap
        {"Content-Length: 99999999999999999999999\r\n\r\n", Status::Reset, 0, 0},
        {std::string(kMaxHeader + 10, 'x'), Status::Reset, 0, 0},               // no end of header in sight
        {"abc", Status::NeedMore, 0, 0},
    };
    for (const Case& c : cases) {
        const auto f = Find(c.bytes);
        // Failure messages show only the first 60 bytes, since one row is longer than the whole
        // header limit.
        EXPECT_EQ(int(f.status), int(c.status)) << c.bytes.substr(0, 60);
        // A header length is compared only once a complete block was found, with or without a
        // length in it; the numbers in the NeedMore and Reset rows are not looked at.
        if (f.status == Status::Message || f.status == Status::NoLength) {
            EXPECT_EQ(f.headerLength, c.header) << c.bytes.substr(0, 60);
        }
        if (f.status == Status::Message) {
            EXPECT_EQ(f.bodyLength, c.length);
        }
    }
    // The block ends at the first blank line: a length in the body is not read.
    EXPECT_EQ(GetContentLength("Content-Length: 3\r\n\r\nContent-Length: 9\r\n"), 3);
    // A block that names no length answers -1.
    EXPECT_EQ(GetContentLength("X: 1\r\n\r\nContent-Length: 9\r\n"), -1);
    // A block without a length: its body goes up to the next header's name.
    struct Skip { std::string bytes; uint64_t drop; bool found; } skips[] = {
        {"{\"a\":1}content-LENGTH: 2", 7, true},
        {"Content-Length: 2", 0, true},
        {"{\"a\":1,\"b\":2}Content-Le", 10, false}, // keeps what may be the start of the name
        {"{}", 0, false},
        {"{}X-Content-Length: 2", 7, false},       // not the name, nor its start
        {"{}X-Content-Length: 2 Content-Length: 2", 22, true},
        {"{}X-Content-Leng", 2, false},            // keeps the character before a possible start
    };
    // When the name is not found, enough of the tail must stay for a name cut off by the end of
    // the data. The row ending in "Content-Le" has 23 bytes and drops 10, keeping 13, one less
    // than the 14 of the full name. The row ending in "X-Content-Leng" has 16 and drops 2, keeping
    // the "X" as well, so that a later look can still tell that this is a longer header's name.
    for (const Skip& k : skips) {
        // Starts as the opposite of the expected answer, so the check fails if the function leaves
        // the flag unwritten.
        bool found = !k.found;
        EXPECT_EQ(SkipToHeader(reinterpret_cast<const uint8_t*>(k.bytes.data()), k.bytes.size(), &found), k.drop) << k.bytes;
        EXPECT_EQ(found, k.found) << k.bytes;
    }
    EXPECT_EQ(FrameBody("{}"), "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(FrameBody("\xC3\xA9"), "Content-Length: 2\r\n\r\n\xC3\xA9"); // bytes, not characters
}

TEST(DebugAdapterBody, NestingIsLimitedBeforeTheReader)
{
    // An empty closing string gives text that is opened but never closed.
    auto nested = [](int depth, const char* open, const char* close) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += open;
        for (int i = 0; i < depth; ++i)
            s += close;
        return s;
    };
    using DebugAdapterBody::Result;
    const int limit = DebugAdapterBody::kMaxDepth;
    // The rows at the limit and one above it fix the limit itself as still allowed. The 5000
    // objects have no innermost value and the unclosed arrays have no end, so both are also bad
    // JSON; expecting TooDeep shows that depth is judged first. The string rows are only one level
    // deep, and a scan that took the escaped quote for the end of the string would wrongly count
    // the brackets after it.
    const struct {
        std::string body;
        Result expected;
    } cases[] = {
        {R"({"type":"request","seq":1})", Result::Read},
        {nested(limit, "[", "]"), Result::Read},
        {nested(limit + 1, "[", "]"), Result::TooDeep},
        {nested(5000, "[", "]"), Result::TooDeep},
        {nested(5000, "{\"a\":", "}"), Result::TooDeep},
        {nested(5000, "[", ""), Result::TooDeep},             // never closed
        {"[\"" + std::string(5000, '[') + "\"]", Result::Read}, // brackets inside a string
        {"[\"\\\"" + std::string(5000, '[') + "\"]", Result::Read}, // after an escaped quote
        {"{not json", Result::Malformed},
        {"", Result::Malformed},
    };
    for (const auto& c : cases) {
        Json::Value v;
        EXPECT_EQ(DebugAdapterBody::Parse(c.body.data(), c.body.size(), &v), c.expected) << c.body.substr(0, 40);
    }
}

TEST(DebugAdapterMessages, DecodeReadsMembersAndDropsBadTypes)
{
    platform_setConsoleSink(CaptureSink);
    errorLines.clear();
    // A number written as 7.0 is accepted as the whole number 7, while the string "7" further down
    // is refused.
    auto m = DebugAdapterMessage::Decode(Parse(R"({"type":"request","command":"threads","seq":7.0})"));
    ASSERT_TRUE(m);
    // The cast is unchecked and relies on Decode choosing the class by the "type" member. The
    // pointer is only borrowed; m keeps the message alive.
    auto* request = static_cast<DebugAdapterRequest*>(m.get());
    EXPECT_EQ(request->type, DARequest);
    EXPECT_EQ(request->command, "threads");
    EXPECT_EQ(request->seq, 7);
    // Has to come before the next check, because indexing a null JSON value that is not const
    // turns it into an object.
    EXPECT_TRUE(request->arguments.isNull());
    EXPECT_EQ(request->arguments["anything"].asString(), ""); // members of null read as empty

    auto r = DebugAdapterMessage::Decode(Parse(R"({"type":"response","request_seq":4,"command":"x","success":false,"message":"m","body":{"k":1}})"));
    ASSERT_TRUE(r);
    auto* response = static_cast<DebugAdapterResponse*>(r.get());
    EXPECT_EQ(response->request_seq, 4);
    EXPECT_FALSE(response->success);
    EXPECT_EQ(response->body["k"].asInt(), 1);
    auto e = DebugAdapterMessage::Decode(Parse(R"({"type":"event","event":"hello"})"));
    ASSERT_TRUE(e);
    EXPECT_EQ(static_cast<DebugAdapterEvent*>(e.get())->event, "hello");

    // A missing or unknown type gives no message and stays silent, unlike a member of the wrong
    // JSON type, which also reports one error line.
    EXPECT_FALSE(DebugAdapterMessage::Decode(Parse(R"({"command":"x"})")));
    EXPECT_FALSE(DebugAdapterMessage::Decode(Parse(R"({"type":"other"})")));
    EXPECT_TRUE(errorLines.empty());
    for (const char* bad : {R"({"type":"request","seq":"7"})", R"({"type":"request","command":[1]})",
                            R"({"type":"request","seq":{}})", R"([1,2])", R"({"type":{}})"}) {
        errorLines.clear();
        EXPECT_FALSE(DebugAdapterMessage::Decode(Parse(bad))) << bad;
        // Stops the test here if the count is wrong, because the next line reads the first entry.
        ASSERT_EQ(errorLines.size(), 1u) << bad;
        // Finding the text at position 0 makes this a prefix test; the wording after the prefix is
        // left open.
        EXPECT_EQ(errorLines[0].rfind("Debugger: unexpected error: ", 0), 0u) << errorLines[0];
    }
    // Takes the sink out so that output from later tests does not land in the list.
    platform_setConsoleSink(nullptr);
}

TEST(DebugAdapterMessages, PayloadsAreOneLineWithSortedKeys)
{
    DebugAdapterResponse response;
    response.command = "threads";
    response.request_seq = 3;
    response.seq = 9;
    // Members left at their defaults are written too: a null body, an empty message and a success
    // of true.
    EXPECT_EQ(response.Payload(),
              R"({"body":null,"command":"threads","message":"","request_seq":3,"seq":9,"success":true,"type":"response"})");
    DebugAdapterEvent event;
    event.event = "stopped";
    // Set in the opposite order to the expected text, which shows that the keys are sorted on
    // writing.
    event.body["reason"] = "pause";
    event.body["allThreadsStopped"] = true;
    EXPECT_EQ(event.Payload(), R"({"body":{"allThreadsStopped":true,"reason":"pause"},"event":"stopped","seq":0,"type":"event"})");
    DebugAdapterRequest request;
    request.command = "next";
    EXPECT_EQ(request.Payload(), R"({"arguments":null,"command":"next","seq":0,"type":"request"})");
    DebugAdapterOutputEvent output;
    output.output = "x\n";
    // The body comes from the category and output fields, not from anything the test puts in it.
    // The line break is escaped, which keeps the payload on one line.
    EXPECT_EQ(output.Payload(), R"({"body":{"category":"console","output":"x\n"},"event":"output","seq":0,"type":"event"})");
    output.category = Stderr;
    output.output = "caf\xC3\xA9";
    // Parsed back instead of compared as text, so the check holds whether the writer emits the
    // accented letter as raw bytes or as an escape.
    const Json::Value back = Parse(output.Payload());
    EXPECT_EQ(back["body"]["category"].asString(), "stderr");
    EXPECT_EQ(back["body"]["output"].asString(), "caf\xC3\xA9"); // UTF-8 survives the round trip
}

TEST(DebugAdapterMessages, RecordWriters)
{
    // Numbers without a name, here 9 and 0, leave their member out instead of failing. In the next
    // case 99 is dropped from the attributes while its neighbours 3 and 1 are still written.
    EXPECT_EQ(WriteJsonLine(EncodePresentationHint({9, {}, 0})), R"({"lazy":false})");
    EXPECT_EQ(WriteJsonLine(EncodePresentationHint({2, {3, 99, 1}, 2})),
              R"({"attributes":["readOnly","static"],"kind":"method","lazy":false,"visibility":"private"})");
    EXPECT_EQ(WriteJsonLine(EncodeChecksum({2, "ab"})), R"({"algorithm":"SHA256","checksum":"ab"})");
    EXPECT_EQ(WriteJsonLine(EncodeChecksum({7, "ab"})), R"({"checksum":"ab"})");
    EvaluateResponseBody eval;
    eval.result = "1";
    EXPECT_EQ(WriteJsonLine(EncodeEvaluateBody(eval)), R"({"presentationHint":{"lazy":false},"result":"1","variablesReference":0})");
    // A count of 0 is written once it is set, whereas the unset count above was left out, so the
    // two must stay distinct.
    eval.namedVariables = 0;
    eval.type = "number";
    eval.memoryReference = "0x1";
    EXPECT_EQ(WriteJsonLine(EncodeEvaluateBody(eval)),
              R"({"memoryReference":"0x1","namedVariables":0,"presentationHint":{"lazy":false},"result":"1","type":"number","variablesReference":0})");
    SetVariableResponseBody set;
    set.value = "2";
    EXPECT_EQ(WriteJsonLine(EncodeSetVariableBody(set)), R"({"presentationHint":{"lazy":false},"value":"2"})");
    Variable v;
    v.name = "x";
    v.variablesReference = 5;
    const Json::Value var = EncodeVariable(v);
    // Only the name and the reference were set; the other members must be present even so.
    for (const char* key : {"name", "value", "type", "presentationHint", "evaluateName", "variablesReference"})
        EXPECT_TRUE(var.isMember(key)) << key;
}

TEST(DebugAdapterBreakpoints, ChunkKeyStripsTheSourceOrSdkFolder)
{
    // The SDK folder is tried when the source folder does not match, and an empty key means
    // neither holds the file. An empty folder matches nothing, rather than being a prefix of every
    // path.
    struct Case { const char* path; const char* source; const char* sdk; const char* key; } cases[] = {
        {"/proj/src/main.lua", "/proj/src/", "", "main.lua"},
        {"/PROJ/Src/lib/a.lua", "/proj/src/", "", "lib/a.lua"},      // prefix without case, rest as given
        {"/proj/src/main.lua", "/proj/src", "", "src/main.lua"},       // no trailing separator: its parent
        {"/sdk/CoreLibs/x.lua", "/proj/src/", "/sdk/", "CoreLibs/x.lua"},
        {"/elsewhere/main.lua", "/proj/src/", "/sdk/", ""},
        {"/proj/src/main.lua", "", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BreakpointChunkKey(c.path, c.source, c.sdk), c.key) << c.path;
}

// Lines without code: blank, comments (long ones over several lines), the
// first line's "#" line. Lines of a string count as code.
TEST(DebugAdapterBreakpoints, CodeLinesLeaveOutBlanksAndComments)
{
    struct Case { const char* text; const char* code; } cases[] = {  // code: one letter a line, 'c' for code
        {"-- note\nx = 1\n\n  \t\ny = 2 -- and a note\n", "-c--c"},
        {"--[[ a\nlong\ncomment ]] x = 1\n--[==[\n]]\n]==]\n", "--c---"},
        {"--[ not long\nx = [[\ntext\n]]\n", "-ccc"},
        {"s = \"a\\\nb\"\nt = 'it''s'\n-- [[\n", "ccc-"},
        {"#!/usr/bin/lua\nprint(1)\n", "-c"},
        {"local t = a[1]\n-\n", "cc"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::vector<bool> code = BreakpointCodeLines(c.text);
        std::string got;
        // Entries are indexed by line number from 1, so entry 0 is not read. A line past the end
        // of the result counts as having no code, which allows the result to be shorter than the
        // text.
        for (size_t line = 1; line <= strlen(c.code); ++line)
            got += line < code.size() && code[line] ? 'c' : '-';
        EXPECT_EQ(got, c.code) << c.text;
    }
}

// Paths are compared with "." and ".." taken out of both sides; a folder
// that exists is itself, with or without its trailing separator.
TEST(DebugAdapterBreakpoints, ChunkKeyComparesNormalPaths)
{
    namespace fs = std::filesystem;
    const std::string root = (fs::temp_directory_path() / ("vx_dap_key_" + std::to_string(getpid()))).string();
    // The SDK folder must really exist: that is what makes it stand for itself without a trailing
    // separator, where the missing "/proj/src" of the earlier test stood for its parent.
    fs::create_directories(root + "/sdk/CoreLibs");
    struct Case { std::string path, source, sdk, key; } cases[] = {
        {"/proj/src/../src/main.lua", "/proj/src/", "", "main.lua"},
        {"/proj/src/./lib//a.lua", "/proj/src/", "", "lib/a.lua"},
        {"/proj/src/../other/x.lua", "/proj/src/", "", ""},
        {"/proj/src/main.lua", "/proj/lib/../src/", "", "main.lua"},
        {root + "/sdk/CoreLibs/x.lua", "", root + "/sdk", "CoreLibs/x.lua"},
        {root + "/elsewhere/x.lua", "", root + "/sdk", ""}, // not the folder above it
        {root + "/sdk/../elsewhere/x.lua", "", root + "/sdk/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BreakpointChunkKey(c.path, c.source, c.sdk), c.key) << c.path << " in " << c.source << c.sdk;
    fs::remove_all(root);
}

TEST(DebugAdapterSource, ReadsOnlyInsideTheSessionFolders)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("vx_dap_source_" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left; creating the link below
    // would throw if it already existed.
    fs::remove_all(root);
    fs::create_directories(root / "src");
    fs::create_directories(root / "outside");
    // Binary mode keeps the line endings as given. The temporary stream closes at the end of the
    // statement, so the file is complete before it is read.
    auto write = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
    // Mixes both line endings and lacks a final one; the text read back has plain "\n" throughout
    // and one added at the end.
    write(root / "src/three.lua", "a\r\nb\nc");
    // The lone byte E9 is not valid UTF-8, so it is read as Latin-1 and comes back as the two
    // bytes C3 A9.
    write(root / "src/latin.lua", "caf\xE9\n");
    write(root / "outside/secret.txt", "secret\n");
    fs::create_symlink(root / "outside/secret.txt", root / "src/link.txt");
    // The empty entries stand for folders that are not set and must admit nothing, or the refusals
    // below would fail.
    const std::vector<std::string> roots = {(root / "src/").string(), "", ""};
    std::string content;
    // An empty return value means success, and the text arrives in the last argument.
    EXPECT_EQ(ReadSourceFile((root / "src/three.lua").string(), roots, content), "");
    EXPECT_EQ(content, "a\nb\nc\n");
    EXPECT_EQ(ReadSourceFile((root / "src/latin.lua").string(), roots, content), "");
    EXPECT_EQ(content, "caf\xC3\xA9\n");
    // Three ways out of the folder: a direct path, one through "..", and a link that lies inside
    // but leads outside. Comparing the path's text alone would let the link through.
    for (const fs::path& p : {root / "outside/secret.txt", root / "src/../outside/secret.txt", root / "src/link.txt"}) {
        const std::string message = ReadSourceFile(p.string(), roots, content);
        EXPECT_NE(message.find("outside the game, source and SDK folders"), std::string::npos) << p;
    }
    // A missing file inside an allowed folder gets its own message, distinct from the one for
    // paths outside.
    EXPECT_EQ(ReadSourceFile((root / "src/none.lua").string(), roots, content),
              "Source path not found for \"" + (root / "src/none.lua").string() + "\".");
    EXPECT_EQ(ReadSourceFile((root / "src").string(), roots, content), "Could not open file.");
    // A source path that names a file stands for its folder.
    EXPECT_EQ(ReadSourceFile((root / "src/three.lua").string(), {(root / "src/main.lua").string()}, content), "");
    fs::remove_all(root);
}
