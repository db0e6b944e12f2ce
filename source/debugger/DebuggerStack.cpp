// The stopped game's stack, scopes and variables: "stackTrace", "scopes",
// "variables" and "setVariable", served on the server thread from the Lua
// thread parked in the hook. References are opaque numbers handed out per
// stop (see DebuggerConnectionThread::VariableSlot), so no stack depth or
// listing count can run one into another or make it negative.
#include "debugger/DebuggerConnection.h"
#include "debugger/DebuggerConnectionThread.h"
#include "debugger/DebuggerSourceFile.h"
#include "debugger/DebuggerValues.h"
#include "RuntimeSeam.h"
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include "minilua/lua.h"
#include <cctype>

namespace {

// Lua marks a chunk loaded from a file with a leading '@'. Without it, or with a null source, the
// result holds just the hint and no "name", which HandleStackTrace takes as the sign to fall back
// on the kind of function.
Json::Value FrameSource(const char* source, const std::string& sourcePath, const std::string& sdkPath)
{
    Json::Value s(Json::objectValue);
    if (!source || source[0] != '@') {
        s["presentationHint"] = "deemphasize";
        return s;
    }
    const std::string chunk = source + 1;
    std::string lowered = chunk;
    for (char& c : lowered)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    s["name"] = chunk;
    // The prefix is tested on the lowered copy, while name and path keep the chunk's own case:
    // "@CoreLibs/ui.lua" counts as a core file and is looked up under sdkPath as
    // "CoreLibs/ui.lua".
    const bool core = lowered.rfind("corelibs/", 0) == 0;
    // One look at the disk a frame: the folder is normalised and checked.
    const std::string folder = SessionFolder(core ? sdkPath : sourcePath);
    // Folder and chunk are joined with no separator between them, so the folder has to end in one.
    // A game file whose folder comes back empty is sent without a path.
    const std::string path = core || !folder.empty() ? folder + chunk : std::string();
    if (!path.empty())
        s["path"] = path;
    s["presentationHint"] = "normal";
    return s;
}

} // namespace

void DebuggerConnectionThread::HandleStackTrace(std::unique_ptr<DebugAdapterRequest> request)
{
    const Json::Value& threadId = request->arguments["threadId"];
    // The one Lua thread has the id 0. A missing id reads as null, which is not integral, so it
    // gets the same refusal.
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
    // Level 0 is the innermost function, and lua_getstack fails on the first level past the
    // outermost. A null L skips the loop and gives an empty stack.
    while (L && level < kMaxFrames && lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Slnt", &ar);
        Json::Value frame(Json::objectValue);
        Json::Value source = FrameSource(ar.source, sourcePath, sdkPath);
        std::string name = ar.name ? ar.name : "";
        int line = ar.currentline;
        // A function Lua has no name for is shown by its place, such as "main.lua:12".
        if (name.empty() && source.isMember("name"))
            name = source["name"].asString() + ":" + std::to_string(line);
        // Lua reports -1 where no current line is known, as in C functions. The client gets 0 and
        // a dimmed frame instead.
        if (line == -1) {
            line = 0;
            frame["presentationHint"] = "subtle";
        } else {
            frame["presentationHint"] = "normal";
        }
        // Reached with an empty name just when the frame has no file either, so the kind of
        // function is the last thing left to show.
        if (name.empty() && ar.what)
            name = std::string(ar.what) == "Lua" ? "{Lua function}" : std::string(ar.what) == "C" ? "{C function}"
                   : std::string(ar.what) == "main" ? "{Lua chunk}" : "";
        // The level doubles as the frame id: HandleScopes takes it back as frameId and hands it to
        // lua_getstack.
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
    // This counts the frames sent, so it stops at kMaxFrames however deep the stack is.
    body["totalFrames"] = level;
    body["stackFrames"] = std::move(frames);
    SendResponse(std::move(body), "", std::move(request));
}


// ---- references ----

int32_t DebuggerConnectionThread::AddVariableSlot(int32_t level, int32_t kind, std::vector<int32_t> path)
{
    // 0 tells the client that a variable has no children. Once the counter reaches the largest
    // int32_t, new tables are still listed but can't be opened, and the counter never overflows.
    if (nextVariableSlot <= 0 || nextVariableSlot == std::numeric_limits<int32_t>::max())
        return 0;
    const int32_t reference = nextVariableSlot++;
    // A slot holds a route and not a value, so each request walks again from the frame. An empty
    // path is the scope itself. Otherwise path[0] is the Lua index of the local or upvalue (0 for
    // globals) and the rest are zero-based lua_next positions: {3, 0, 2} under LocalsScope is
    // local 3, its first entry, then the third entry of that.
    variableSlots[reference] = VariableSlot{level, kind, std::move(path)};
    return reference;
}

namespace {

// The root a slot's path starts from; kept in the slot as a plain int.
enum ScopeKind { LocalsScope = 1, UpvaluesScope = 2, GlobalsScope = 3 };

// The lock covers just the copying of the pointer. What keeps the frames in place afterwards is
// the stop, so callers check IsStopped() first.
lua_State* ParkedThread()
{
    lua_lock_global();
    lua_State* L = gameLuaState;
    lua_unlock_global();
    return L;
}

// Describes the value on the stack top and leaves it there. Callers fill in variablesReference for
// tables, since they know the path.
Variable MakeVariable(lua_State* L, const std::string& name, const std::string& evaluateName, bool withType)
{
    Variable v;
    v.name = name;
    v.value = LuaValueToString(L, -1, false);
    if (withType)
        v.type = GetValueTypeName(L, -1);
    v.presentationHint.kind = lua_type(L, -1) == LUA_TFUNCTION ? 2 : 1; // "method" : "property"
    v.evaluateName = evaluateName;
    return v;
}

// The evaluate name of a table entry below base; the key sits below the value.
std::string EntryEvaluateName(lua_State* L, const std::string& base)
{
    const int type = lua_type(L, -2);
    // With base "player" the key "x" gives "player.x", and with base "list" the key 1 gives
    // "list[1]". An empty base, as under globals, gives the bare key.
    if (type == LUA_TSTRING)
        return base.empty() ? KeyToString(L) : base + "." + KeyToString(L);
    if (type == LUA_TNUMBER)
        return base.empty() ? KeyToString(L) : base + "[" + KeyToString(L) + "]";
    // Keys of other types have no expression form here, so such an entry gets an empty evaluate
    // name.
    return std::string();
}

// Replaces the table on the stack top by its entry at a lua_next position
// (key and value pushed: key below value); false when there is none.
bool PushEntryAt(lua_State* L, int position)
{
    const int table = lua_gettop(L);
    lua_pushnil(L);
    // Positions count lua_next steps, the same way ListVariablesAtIndexPath numbers the entries.
    // They hold as long as the table's set of keys stays unchanged.
    for (int i = 0; lua_next(L, table); ++i) {
        // The table is still below the key and value at this point; WalkIndexPath drops it.
        if (i == position)
            return true;
        // Pops the value and keeps the key, which lua_next needs to find the following entry.
        lua_settop(L, -2);
    }
    return false;
}

// Follows path elements 1.. from the root on the stack top, leaving the value
// reached there and extending base; false when the path no longer exists.
bool WalkIndexPath(lua_State* L, const std::vector<int32_t>& path, std::string& base)
{
    // Starts at 1 because path[0] chose the root, which PushRoot has already pushed.
    for (size_t i = 1; i < path.size(); ++i) {
        // A value on the way may have been replaced since the reference was handed out, so each
        // step checks again that it is a table.
        if (lua_type(L, -1) != LUA_TTABLE || !PushEntryAt(L, path[i]))
            return false;
        // Must come before the rotation below, as EntryEvaluateName reads the key just under the
        // value.
        const int type = lua_type(L, -2);
        if (type == LUA_TSTRING || type == LUA_TNUMBER)
            base = EntryEvaluateName(L, base);
        else
            base.clear();
        // From table, key, value the rotation brings the value to the bottom, and the settop drops
        // the other two. The stack thus stays at one value per path, however deep it goes.
        lua_rotate(L, -3, 1); // value, table, key
        lua_settop(L, -3);
    }
    return true;
}

// Pushes the root of a path in the frame (its function is at function):
// the local or upvalue of that index, or the globals table; false if none.
bool PushRoot(lua_State* L, lua_Debug* ar, int function, int kind, int32_t index, std::string& name)
{
    // Lua numbers locals and upvalues from 1. An index past the last one returns null and pushes
    // nothing.
    if (kind == LocalsScope) {
        const char* n = lua_getlocal(L, ar, index);
        if (!n)
            return false;
        name = n;
        return true;
    }
    if (kind == UpvaluesScope) {
        const char* n = lua_getupvalue(L, function, index);
        if (!n)
            return false;
        name = n;
        return true;
    }
    // Index 0 is the fixed first path element for globals. The name is left empty so that entries
    // read "score" and carry no prefix for the globals table.
    if (kind == GlobalsScope && index == 0) {
        lua_pushglobaltable(L);
        name.clear();
        return true;
    }
    return false;
}

// Text to value by the type of the value it replaces (at old); pushes the new
// value, or nothing and false when the change is refused.
bool PushConverted(lua_State* L, int old, const std::string& text)
{
    // Tested before the type, so "nil" clears a variable of whatever type, and a string can't be
    // set to the word nil.
    if (text == "nil") {
        lua_pushnil(L);
        return true;
    }
    // The type is read before anything is pushed, so a relative index such as -1 still means the
    // old value. Booleans, tables, functions and values that are now nil fall to the default and
    // accept nothing but "nil".
    switch (lua_type(L, old)) {
    case LUA_TNUMBER: {
        // strtof sets errno on a range error but doesn't clear it on success, so an older ERANGE
        // would refuse a good number.
        errno = 0;
        char* end = nullptr;
        const float value = std::strtof(text.c_str(), &end);
        // Refuses text that doesn't start with a number, such as "abc", and values beyond a 32-bit
        // float, such as "1e50".
        if (end == text.c_str() || errno == ERANGE)
            return false;
        lua_pushnumber(L, value);
        return true;
    }
    // Passed with its length, so zero bytes inside the text are kept.
    case LUA_TSTRING: lua_pushlstring(L, text.data(), text.size()); return true;
    default: return false;
    }
}

} // namespace

// Needs the root named by path[0] on the stack top, with base as its evaluate name. What it pushes
// is left on the stack on the early returns; GetVariablesAtPath clears it.
std::vector<Variable> ListVariablesAtIndexPath(DebuggerConnectionThread* thread, lua_State* L, int level, int kind,
                                               const std::vector<int32_t>& path, std::string base)
{
    std::vector<Variable> list;
    if (!WalkIndexPath(L, path, base))
        return list;
    // Can happen when a table was listed, then set to nil, and its old reference is asked for
    // again.
    if (lua_type(L, -1) != LUA_TTABLE) {
        thread->SendOutput("Variable at index path is not a table.\n", Stderr);
        return list;
    }
    const int table = lua_gettop(L);
    lua_pushnil(L);
    // Counts each entry, not just tables, because PushEntryAt counts the same way. With x = 1
    // first and a table second, the child's path ends in 1.
    for (int32_t position = 0; lua_next(L, table); ++position) {
        Variable v = MakeVariable(L, KeyToString(L), EntryEvaluateName(L, base), thread->supportsVariableType);
        // Only tables can be opened, so other values use up no slot.
        if (lua_type(L, -1) == LUA_TTABLE) {
            std::vector<int32_t> child = path;
            child.push_back(position);
            v.variablesReference = thread->AddVariableSlot(level, kind, std::move(child));
        }
        list.push_back(std::move(v));
        lua_settop(L, -2);
    }
    return list;
}

std::vector<Variable> GetVariablesAtPath(DebuggerConnectionThread* thread, lua_State* L, int32_t reference)
{
    std::vector<Variable> list;
    auto it = thread->variableSlots.find(reference);
    if (it == thread->variableSlots.end()) {
        thread->SendOutput("Variable not found.\n", Stderr);
        return list;
    }
    // Copied out of the map, because AddVariableSlot adds to that map while the listing runs.
    const DebuggerConnectionThread::VariableSlot slot = it->second;
    const int top = lua_gettop(L);
    lua_Debug ar;
    if (!lua_getstack(L, slot.level, &ar))
        return list;
    // The "f" option pushes the frame's function. Its index serves lua_getupvalue and is also the
    // level the stack is cut back to after each variable.
    lua_getinfo(L, "nuf", &ar);
    const int function = lua_gettop(L);
    // The locals or upvalues of the frame itself. The globals scope also has an empty path but is
    // a table, so it takes the other branch.
    if (slot.path.empty() && slot.kind != GlobalsScope) {
        for (int n = 1;; ++n) {
            const char* name = slot.kind == LocalsScope ? lua_getlocal(L, &ar, n) : lua_getupvalue(L, function, n);
            if (!name)
                break;
            // Lua gives its internal slots names in parentheses, such as "(for state)". They are
            // left out of the list, but n still counts them, so the indexes stored in paths stay
            // Lua's own.
            if (slot.kind == LocalsScope && name[0] == '(') {
                lua_settop(L, function);
                continue;
            }
            Variable v = MakeVariable(L, name, name, thread->supportsVariableType);
            if (lua_type(L, -1) == LUA_TTABLE)
                v.variablesReference = thread->AddVariableSlot(slot.level, slot.kind, {n});
            list.push_back(std::move(v));
            lua_settop(L, function);
        }
    } else {
        // Gives the globals scope the path {0} that PushRoot expects. Its children then become {0,
        // position}.
        const std::vector<int32_t> path = slot.path.empty() ? std::vector<int32_t>{0} : slot.path;
        std::string base;
        if (PushRoot(L, &ar, function, slot.kind, path[0], base)) {
            if (slot.kind == GlobalsScope)
                base.clear();
            list = ListVariablesAtIndexPath(thread, L, slot.level, slot.kind, path, base);
        }
    }
    // Drops the function and whatever the listing left, so the parked thread gets its stack back
    // as it was.
    lua_settop(L, top);
    return list;
}

// Sets name in the scope or table a reference names; value and type get the
// new value's texts. The stack top is left to the caller.
bool SetScopeVariable(DebuggerConnectionThread* thread, lua_State* L, int32_t reference, const std::string& name,
                      const std::string& text, std::string& value, std::string& type)
{
    auto it = thread->variableSlots.find(reference);
    if (it == thread->variableSlots.end())
        return false;
    const DebuggerConnectionThread::VariableSlot slot = it->second;
    lua_Debug ar;
    if (!lua_getstack(L, slot.level, &ar))
        return false;
    lua_getinfo(L, "nuf", &ar);
    const int function = lua_gettop(L);
    // Must run before the value is stored, because lua_setlocal, lua_setupvalue and lua_setglobal
    // pop it.
    auto render = [&](int idx) {
        value = LuaValueToString(L, idx, false);
        type = GetValueTypeName(L, idx);
    };
    if (slot.path.empty() && slot.kind == LocalsScope) {
        // Of shadowed locals the innermost (the highest index) is the visible one.
        int chosen = 0;
        for (int n = 1;; ++n) {
            const char* local = lua_getlocal(L, &ar, n);
            if (!local)
                break;
            // The value can go before the comparison, since the name belongs to the function's
            // debug information and not to the stack.
            lua_settop(L, function);
            if (local[0] != '(' && name == local)
                chosen = n;
        }
        if (!chosen)
            return false;
        // Pushes the old value again so that PushConverted can read its type. The new value then
        // lies above it, where lua_setlocal takes it from.
        lua_getlocal(L, &ar, chosen);
        if (!PushConverted(L, -1, text))
            return false;
        render(-1);
        return lua_setlocal(L, &ar, chosen) != nullptr;
    }
    if (slot.path.empty() && slot.kind == UpvaluesScope) {
        for (int n = 1;; ++n) {
            const char* upvalue = lua_getupvalue(L, function, n);
            if (!upvalue)
                return false;
            // A refused conversion doesn't end the search; it runs on and returns false after the
            // last upvalue. A change made here is also seen by other closures that share the
            // upvalue.
            if (name == upvalue && PushConverted(L, -1, text)) {
                render(-1);
                return lua_setupvalue(L, function, n) != nullptr;
            }
            lua_settop(L, function);
        }
    }
    if (slot.path.empty() && slot.kind == GlobalsScope) {
        // A name that reads as nil accepts just "nil", so this can't bring a new global into
        // being.
        lua_getglobal(L, name.c_str());
        if (!PushConverted(L, -1, text))
            return false;
        render(-1);
        lua_setglobal(L, name.c_str());
        return true;
    }
    std::string base;
    // path[0] exists here: the branches above have returned for an empty path of each scope kind.
    // base is needed by the two calls, but its text isn't used.
    if (!PushRoot(L, &ar, function, slot.kind, slot.path[0], base) || !WalkIndexPath(L, slot.path, base) ||
        lua_type(L, -1) != LUA_TTABLE)
        return false;
    const int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table)) {
        // Compares with the text the listing showed as the name, so the number key 1 is found by
        // "1".
        if (KeyToString(L) == name) {
            if (!PushConverted(L, -1, text))
                return false;
            render(-1);
            // The stack holds key, old value, new value. Removing the old one leaves the pair
            // lua_rawset pops, and the raw store bypasses any __newindex. The traversal ends right
            // here, so changing the table can't disturb it.
            lua_remove(L, -2);  // key, new value
            lua_rawset(L, table);
            return true;
        }
        lua_settop(L, -2);
    }
    return false;
}

void DebuggerConnectionThread::HandleScopes(std::unique_ptr<DebugAdapterRequest> request)
{
    int level = 0;
    try {
        // An id that can't be read as an int is logged, and level stays 0, the innermost frame.
        level = request->arguments["frameId"].asInt();
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
    }
    lua_State* L = connection->IsStopped() ? ParkedThread() : nullptr;
    lua_Debug ar;
    // A level outside the stack gets the same answer as a running game.
    if (!L || level < 0 || !lua_getstack(L, level, &ar)) {
        SendResponse(Json::Value(Json::objectValue), "Thread is not stopped", std::move(request));
        return;
    }
    lua_getinfo(L, "S", &ar);
    const Json::Value source = FrameSource(ar.source, GetSourcePath(), GetSdkPath());
    Json::Value scopes(Json::arrayValue);
    const struct { const char* name; const char* hint; int kind; } kScopes[] = {
        {"Locals", "locals", LocalsScope}, {"Upvalues", "upvalues", UpvaluesScope}, {"Globals", "globals", GlobalsScope}};
    for (const auto& s : kScopes) {
        Json::Value scope(Json::objectValue);
        scope["name"] = s.name;
        scope["presentationHint"] = s.hint;
        // The empty path stands for the whole scope. Slots are new on each request, so asking
        // twice about one frame gives different references.
        scope["variablesReference"] = AddVariableSlot(level, s.kind, {});
        scope["namedVariables"] = 0;
        scope["indexedVariables"] = 0;
        scope["expensive"] = false;
        if (ar.linedefined >= 0)
            scope["line"] = ar.linedefined;
        if (ar.lastlinedefined >= 0)
            scope["endLine"] = ar.lastlinedefined;
        // C functions have linedefined -1 and a main chunk has 0; both go without a source.
        if (ar.linedefined > 0)
            scope["source"] = source;
        scopes.append(std::move(scope));
    }
    Json::Value body(Json::objectValue);
    body["scopes"] = std::move(scopes);
    SendResponse(std::move(body), "", std::move(request));
}

void DebuggerConnectionThread::HandleVariables(std::unique_ptr<DebugAdapterRequest> request)
{
    Json::Value body(Json::objectValue);
    // Set first, so that the error replies below also carry an empty list.
    body["variables"] = Json::Value(Json::arrayValue);
    int32_t reference = 0;
    try {
        reference = request->arguments["variablesReference"].asInt();
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
        SendResponse(std::move(body), "Variables are in unexpected format.", std::move(request));
        return;
    }
    if (!connection->IsStopped()) {
        SendResponse(std::move(body), "Thread is not currently stopped.", std::move(request));
        return;
    }
    // An unknown reference still gets a successful reply with an empty list; the complaint goes
    // out as output from GetVariablesAtPath.
    for (const Variable& v : GetVariablesAtPath(this, ParkedThread(), reference))
        body["variables"].append(EncodeVariable(v));
    SendResponse(std::move(body), "", std::move(request));
}

void DebuggerConnectionThread::HandleSetVariable(std::unique_ptr<DebugAdapterRequest> request)
{
    std::string name, text;
    int32_t reference = 0;
    try {
        const Json::Value& args = request->arguments;
        name = args["name"].asString();
        text = args["value"].asString();
        reference = args["variablesReference"].asInt();
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
        SendResponse(Json::Value(Json::objectValue), "SetVariable message in unexpected format.", std::move(request));
        return;
    }
    if (!connection->IsStopped()) {
        SendResponse(Json::Value(Json::objectValue), "Thread is not currently stopped.", std::move(request));
        return;
    }
    lua_State* L = ParkedThread();
    // SetScopeVariable returns from many places with values still pushed, so the stack is put back
    // here for success and failure alike. The reply texts are strings of their own and outlast
    // that.
    const int top = lua_gettop(L);
    SetVariableResponseBody body;
    const bool ok = SetScopeVariable(this, L, reference, name, text, body.value, body.type);
    lua_settop(L, top);
    if (!supportsVariableType)
        body.type.clear();
    if (!ok)
        SendResponse(Json::Value(Json::objectValue), "Could not set the variable value.", std::move(request));
    else
        SendResponse(EncodeSetVariableBody(body), "", std::move(request));
}
