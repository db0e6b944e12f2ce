// Stand-in for the stopped game's stack, scopes and variables until they are
// built in full: "stackTrace" lists the frames with their sources; "scopes"
// and "variables" answer empty lists and "setVariable" refuses.
#include "DebuggerConnection.h"
#include "DebuggerConnectionThread.h"
#include "foundation/lua_lock.h"
#include "luahost/game_lua_state.h"
#include "minilua/lua.h"
#include <cctype>
#include <wx/filename.h>

namespace {

// Answers a debugger client's requests about a halted Lua game. HandleStackTrace checks the thread
// and the stopped state, then walks the Lua stack from the innermost level outward and builds one
// frame per level. FrameSource maps a chunk name to a file under the folder that FolderPart cuts
// from the source or SDK path. The other handlers do not look at the Lua state and send fixed
// replies. Each path through a handler ends in one SendResponse, which is given the request, so
// the request must not be used afterwards.
std::string FolderPart(const std::string& path)
{
    if (path.empty())
        return path;
    return wxFileName(wxString::FromUTF8(path)).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR).utf8_string();
}

Json::Value FrameSource(const char* source, const std::string& sourcePath, const std::string& sdkPath)
{
    Json::Value s(Json::objectValue);
    // Lua puts '@' before the name of a chunk loaded from a file; C functions and chunks loaded
    // from strings have no file to show.
    if (!source || source[0] != '@') {
        s["presentationHint"] = "deemphasize";
        return s;
    }
    const std::string chunk = source + 1;
    // The copy serves only the prefix test; name and path keep the chunk's own case.
    std::string lowered = chunk;
    for (char& c : lowered)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    s["name"] = chunk;
    // With source path "/g/src/", the chunk "main.lua" becomes "/g/src/main.lua", while
    // "CoreLibs/x.lua" goes under the SDK path's folder. With no source folder the path stays
    // empty and is left out.
    const std::string path = lowered.rfind("corelibs/", 0) == 0 ? FolderPart(sdkPath) + chunk
                             : FolderPart(sourcePath).empty() ? std::string()
                                                               : FolderPart(sourcePath) + chunk;
    if (!path.empty())
        s["path"] = path;
    s["presentationHint"] = "normal";
    return s;
}

} // namespace

void DebuggerConnectionThread::HandleStackTrace(std::unique_ptr<DebugAdapterRequest> request)
{
    const Json::Value& threadId = request->arguments["threadId"];
    // A missing id is a null value, which is not integral, so it is refused too.
    if (!threadId.isIntegral() || threadId.asInt64() != 0) {
        SendResponse(Json::Value(Json::objectValue), "Thread ID is invalid.", std::move(request));
        return;
    }
    if (!connection->IsStopped()) {
        SendResponse(Json::Value(Json::objectValue), "Thread is not currently stopped.", std::move(request));
        return;
    }
    constexpr int kMaxFrames = 5000;
    const std::string sourcePath = GetSourcePath(), sdkPath = GetSdkPath();
    Json::Value frames(Json::arrayValue);
    lua_lock_global(); // gameLuaState is the parked thread; read under the lock
    lua_State* L = gameLuaState;
    lua_unlock_global();
    int level = 0;
    lua_Debug ar;
    // lua_getstack returns 0 past the outermost level; a null state gives an empty list.
    while (L && level < kMaxFrames && lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Slnt", &ar);
        Json::Value frame(Json::objectValue);
        Json::Value source = FrameSource(ar.source, sourcePath, sdkPath);
        std::string name = ar.name ? ar.name : "";
        int line = ar.currentline;
        if (name.empty() && source.isMember("name"))
            name = source["name"].asString() + ":" + std::to_string(line);
        // Lua reports -1 where it has no line, as in C functions.
        if (line == -1) {
            line = 0;
            frame["presentationHint"] = "subtle";
        } else {
            frame["presentationHint"] = "normal";
        }
        // Reached without a name only when the chunk has no file either.
        if (name.empty() && ar.what)
            name = std::string(ar.what) == "Lua" ? "{Lua function}" : std::string(ar.what) == "C" ? "{C function}"
                   : std::string(ar.what) == "main" ? "{Lua chunk}" : "";
        frame["id"] = level;
        frame["name"] = name;
        frame["line"] = line;
        frame["column"] = 0;
        frame["source"] = std::move(source);
        frames.append(std::move(frame));
        ++level;
    }
    if (level == kMaxFrames)
        SendOutput("Truncating stack to 5000 frames", Important);
    Json::Value body(Json::objectValue);
    body["totalFrames"] = level;
    body["stackFrames"] = std::move(frames);
    SendResponse(std::move(body), "", std::move(request));
}

void DebuggerConnectionThread::HandleScopes(std::unique_ptr<DebugAdapterRequest> request)
{
    Json::Value body(Json::objectValue);
    body["scopes"] = Json::Value(Json::arrayValue);
    SendResponse(std::move(body), "", std::move(request));
}

void DebuggerConnectionThread::HandleVariables(std::unique_ptr<DebugAdapterRequest> request)
{
    // The arguments are not read, so any variables reference gets the same empty list.
    Json::Value body(Json::objectValue);
    body["variables"] = Json::Value(Json::arrayValue);
    SendResponse(std::move(body), "", std::move(request));
}

void DebuggerConnectionThread::HandleSetVariable(std::unique_ptr<DebugAdapterRequest> request)
{
    SendResponse(Json::Value(Json::objectValue), "Variables cannot be changed yet.", std::move(request));
}
