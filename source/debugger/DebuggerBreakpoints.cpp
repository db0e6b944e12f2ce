// The three requests that arm stops: "setBreakpoints" (per source file),
// "setFunctionBreakpoints" and "setExceptionBreakpoints". Each replaces its
// list whole with fresh ids; a request of the wrong shape leaves the lists as
// they were.
#include "debugger/DebuggerConnection.h"
#include "debugger/DebuggerConnectionThread.h"
#include "RuntimeSeam.h"
#include <cctype>
#include <wx/filename.h>

namespace {

// The folder part of a path with its trailing separator ("/a/b/" of "/a/b/c"
// and of "/a/b/").
std::string FolderPart(const std::string& path)
{
    if (path.empty())
        return path;
    return wxFileName(wxString::FromUTF8(path)).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR).utf8_string();
}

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

} // namespace

// The chunk key of a client path: the path without the folder of the session's
// source path (or else of its SDK path), compared without case; "" when neither
// folder holds it.
std::string BreakpointChunkKey(const std::string& path, const std::string& sourcePath, const std::string& sdkPath)
{
    for (const std::string& base : {sourcePath, sdkPath}) {
        const std::string folder = FolderPart(base);
        if (StartsWithIgnoringCase(path, folder))
            return path.substr(folder.size());
    }
    return std::string();
}

void DebuggerConnectionThread::HandleSetBreakpoints(std::unique_ptr<DebugAdapterRequest> request)
{
    Json::Value body(Json::objectValue);
    body["breakpoints"] = Json::Value(Json::arrayValue);
    std::string key;
    std::vector<LineBreakpoint> list;
    try {
        const Json::Value& args = request->arguments;
        const std::string path = args["source"]["path"].asString();
        const std::string name = wxFileName(wxString::FromUTF8(path)).GetFullName().utf8_string();
        key = BreakpointChunkKey(path, GetSourcePath(), GetSdkPath());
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
            Json::Value reply = BreakpointObject(b.id, !key.empty(), std::move(source), b.line);
            if (key.empty())
                reply["message"] = kOutsideFolders;
            body["breakpoints"].append(std::move(reply));
            list.push_back(std::move(b));
        }
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
        body["breakpoints"] = Json::Value(Json::arrayValue);
        SendResponse(std::move(body), "Breakpoints are in unexpected format.", std::move(request));
        return;
    }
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
