// The three requests that arm stops: "setBreakpoints" (per source file),
// "setFunctionBreakpoints" and "setExceptionBreakpoints". Each replaces its
// list whole with fresh ids; a request of the wrong shape leaves the lists as
// they were.
#include "debugger/DebuggerConnection.h"
#include "debugger/DebuggerConnectionThread.h"
#include "debugger/DebuggerSourceFile.h"
#include "RuntimeSeam.h"
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <wx/filename.h>

namespace {

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix)
{
    if (prefix.empty() || text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

Json::Value BreakpointObject(int32_t id, bool verified, Json::Value source, int32_t line)
{
    Json::Value b(Json::objectValue);
    b["id"] = id;
    b["verified"] = verified;
    b["message"] = "";
    b["source"] = std::move(source);
    b["line"] = line;
    return b;
}

const char* const kOutsideFolders = "This file is outside the game's source folder and the SDK folder.";
const char* const kNotReady =
    "The debug session is not ready: breakpoints are placed once \"launch\" or \"attach\" names the game's folders.";
// Requests held back at once; past that they are answered as not ready.
constexpr size_t kMaxEarlyBreakpoints = 256;

// Skips a long bracket's opening "[", "=" ..., "[" at i: its level, or -1
// when there is none (i is left alone then).
int LongBracketLevel(const std::string& t, size_t& i)
{
    size_t k = i + 1;
    while (k < t.size() && t[k] == '=')
        ++k;
    if (k >= t.size() || t[k] != '[')
        return -1;
    const int level = int(k - i - 1);
    i = k + 1;
    return level;
}

// Just past the "]", "=" ..., "]" of that level closing what opens before
// `from`, or the end of the text.
size_t LongBracketEnd(const std::string& t, size_t from, int level)
{
    std::string close(size_t(level) + 2, '=');
    close.front() = close.back() = ']';
    const size_t end = t.find(close, from);
    return end == std::string::npos ? t.size() : end + close.size();
}

// Why a breakpoint on line can never stop in this source, or "".
std::string NeverBinds(const std::vector<bool>& code, size_t lines, int32_t line)
{
    if (line < 1 || size_t(line) > lines)
        return "Line " + std::to_string(line) + " is not in this file (it has " + std::to_string(lines) + " lines).";
    if (size_t(line) >= code.size() || !code[size_t(line)])
        return "Line " + std::to_string(line) + " holds no code (a blank line or a comment).";
    return std::string();
}

} // namespace

// Which lines of a Lua source hold something of the program (index 1 on;
// index 0 unused): lines that are blank, comments or the first line's "#"
// line hold no code, and no line event can ever happen on them. A line
// inside a string counts as code, as the string's statement may be reported
// on any of its lines.
std::vector<bool> BreakpointCodeLines(const std::string& t)
{
    std::vector<bool> code(2, false);
    size_t line = 1;
    auto mark = [&] {
        if (code.size() <= line)
            code.resize(line + 1, false);
        code[line] = true;
    };
    auto newline = [&] {
        ++line;
        if (code.size() <= line)
            code.resize(line + 1, false);
    };
    size_t i = 0;
    if (t.compare(0, 1, "#") == 0)
        while (i < t.size() && t[i] != '\n')
            ++i;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '\n') {
            newline();
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') {
            i += 2;
            size_t open = i;
            const int level = i < t.size() && t[i] == '[' ? LongBracketLevel(t, open) : -1;
            if (level < 0) {
                while (i < t.size() && t[i] != '\n')
                    ++i;
                continue;
            }
            const size_t stop = LongBracketEnd(t, open, level);
            for (i = open; i < stop; ++i)
                if (t[i] == '\n')
                    newline();
        } else if (c == '[') {
            size_t open = i;
            const int level = LongBracketLevel(t, open);
            mark();
            if (level < 0) {
                ++i;
                continue;
            }
            const size_t stop = LongBracketEnd(t, open, level);
            for (i = open; i < stop; ++i)
                if (t[i] == '\n') {
                    newline();
                    mark();
                }
        } else if (c == '"' || c == '\'') {
            mark();
            for (++i; i < t.size() && t[i] != c; ++i) {
                if (t[i] == '\\' && i + 1 < t.size())
                    ++i; // an escaped quote, or a line continued by "\" and a newline
                if (t[i] == '\n') {
                    newline();
                    mark();
                }
            }
            ++i;
        } else {
            mark();
            ++i;
        }
    }
    return code;
}

// The chunk key of a client path: the path without the folder of the session's
// source path (or else of its SDK path), compared without case after "." and
// ".." are taken out of both; "" when neither folder holds it.
std::string BreakpointChunkKey(const std::string& path, const std::string& sourcePath, const std::string& sdkPath)
{
    if (path.empty())
        return path;
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    for (const std::string& base : {sourcePath, sdkPath}) {
        const std::string folder = SessionFolder(base);
        if (StartsWithIgnoringCase(normal, folder))
            return normal.substr(folder.size());
    }
    return std::string();
}

void DebuggerConnectionThread::HandleSetBreakpoints(std::unique_ptr<DebugAdapterRequest> request)
{
    if (sessionPathsKnown.load()) {
        AnswerSetBreakpoints(std::move(request), true);
    } else if (earlyBreakpoints.size() < kMaxEarlyBreakpoints) {
        earlyBreakpoints.push_back(std::move(request));
    } else {
        AnswerSetBreakpoints(std::move(request), false);
    }
}

void DebuggerConnectionThread::AnswerEarlyBreakpoints(bool ready)
{
    std::vector<std::unique_ptr<DebugAdapterRequest>> early;
    early.swap(earlyBreakpoints);
    for (auto& request : early)
        AnswerSetBreakpoints(std::move(request), ready);
}

void DebuggerConnectionThread::AnswerSetBreakpoints(std::unique_ptr<DebugAdapterRequest> request, bool ready)
{
    Json::Value body(Json::objectValue);
    body["breakpoints"] = Json::Value(Json::arrayValue);
    std::string key;
    std::vector<LineBreakpoint> list;
    try {
        const Json::Value& args = request->arguments;
        const std::string path = args["source"]["path"].asString();
        const std::string name = wxFileName(wxString::FromUTF8(path)).GetFullName().utf8_string();
        const std::string sourcePath = GetSourcePath(), sdkPath = GetSdkPath();
        key = ready ? BreakpointChunkKey(path, sourcePath, sdkPath) : std::string();
        // The file as it is now, when it can be read: lines it does not have,
        // or without code, can never stop.
        std::string content;
        const bool read = !key.empty() && ReadSourceFile(path, {sourcePath, sdkPath}, content).empty();
        const size_t lines = size_t(std::count(content.begin(), content.end(), '\n'));
        const std::vector<bool> code = read ? BreakpointCodeLines(content) : std::vector<bool>();
        for (const Json::Value& element : args["breakpoints"]) {
            LineBreakpoint b;
            b.line = element["line"].asInt();
            b.condition = element["condition"].asString();
            b.logMessage = element["logMessage"].asString();
            b.kind = b.logMessage.empty() ? 1 : 4;
            b.id = TakeBreakpointId();
            Json::Value source(Json::objectValue);
            source["name"] = name;
            source["path"] = path;
            source["presentationHint"] = "normal";
            // A file outside both folders can never be a chunk of the game: say so
            // rather than claim a breakpoint that will not stop.
            const std::string never = !ready         ? kNotReady
                                      : key.empty() ? kOutsideFolders
                                      : read        ? NeverBinds(code, lines, b.line)
                                                    : "";
            Json::Value reply = BreakpointObject(b.id, never.empty(), std::move(source), b.line);
            reply["message"] = never;
            body["breakpoints"].append(std::move(reply));
            list.push_back(std::move(b));
        }
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
        body["breakpoints"] = Json::Value(Json::arrayValue);
        SendResponse(std::move(body), "Breakpoints are in unexpected format.", std::move(request));
        return;
    }
    if (ready)
        connection->SetLineBreakpoints(key, std::move(list));
    SendResponse(std::move(body), "", std::move(request));
}

void DebuggerConnectionThread::HandleSetFunctionBreakpoints(std::unique_ptr<DebugAdapterRequest> request)
{
    Json::Value body(Json::objectValue);
    body["breakpoints"] = Json::Value(Json::arrayValue);
    std::vector<FunctionBreakpoint> list;
    try {
        for (const Json::Value& element : request->arguments["breakpoints"]) {
            FunctionBreakpoint b;
            b.name = element["name"].asString();
            b.condition = element["condition"].asString();
            b.id = TakeBreakpointId();
            body["breakpoints"].append(BreakpointObject(b.id, false, Json::Value(), -1));
            list.push_back(std::move(b));
        }
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
        body["breakpoints"] = Json::Value(Json::arrayValue);
        SendResponse(std::move(body), "Function breakpoints are in unexpected format.", std::move(request));
        return;
    }
    connection->ReplaceFunctionBreakpoints(std::move(list));
    SendResponse(std::move(body), "", std::move(request));
}

void DebuggerConnectionThread::HandleSetExceptionBreakpoints(std::unique_ptr<DebugAdapterRequest> request)
{
    Json::Value breakpoints(Json::arrayValue);
    std::map<std::string, ExceptionFilter> filters;
    try {
        const Json::Value& args = request->arguments;
        for (const Json::Value& name : args["filters"]) {
            const std::string filter = name.asString();
            if (filter.empty())
                continue;
            ExceptionFilter f;
            f.id = TakeBreakpointId();
            filters[filter] = f;
            breakpoints.append(BreakpointObject(f.id, true, Json::Value(), -1));
        }
        for (const Json::Value& option : args["filterOptions"]) {
            const std::string filter = option["filterId"].asString();
            if (filter.empty())
                continue;
            ExceptionFilter f;
            f.condition = option["condition"].asString();
            f.id = TakeBreakpointId();
            filters[filter] = f;
            breakpoints.append(BreakpointObject(f.id, true, Json::Value(), -1));
        }
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
        SendResponse(Json::Value(), "Exception breakpoints are in unexpected format.", std::move(request));
        return;
    }
    connection->ReplaceExceptionFilters(std::move(filters));
    Json::Value body;
    if (!breakpoints.empty())
        body["breakpoints"] = std::move(breakpoints);
    SendResponse(std::move(body), "", std::move(request));
}
