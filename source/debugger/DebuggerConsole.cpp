// The requests that run Lua text in a stopped frame: "evaluate" (watches,
// hovers and the debug console's commands), "setExpression" and the console's
// "completions". They run on the server thread against the parked Lua thread.
#include "debugger/DebuggerConnection.h"
#include "debugger/DebuggerConnectionThread.h"
#include "debugger/DebuggerEvaluate.h"
#include "debugger/DebuggerValues.h"
#include "RuntimeSeam.h"
#include "minilua/lua.h"
#include <cstring>

namespace {

const char* const kNotStopped = "Thread is not currently stopped.";

// Takes the global Lua lock only long enough to read the pointer; the lock is not held while the
// caller works on the state. Callers therefore check IsStopped() first, and everything they push
// goes on the stopped thread's own stack.
lua_State* ParkedThread()
{
    lua_lock_global();
    lua_State* L = gameLuaState;
    lua_unlock_global();
    return L;
}

// "return <expression>" in mode 1; all results' texts joined by tabs.
bool PrintExpression(lua_State* L, const std::string& expression, int level, std::string& text)
{
    // With LUA_MULTRET the number of results isn't known beforehand, so the height before the call
    // marks where they begin. Both exits restore it, leaving the parked thread's stack as it was
    // found.
    const int top = lua_gettop(L);
    std::string error;
    // The "return " in front turns a list such as "a, b" into two results, while a statement such
    // as "x = 1" fails to load and its syntax error becomes the text.
    if (EvaluateInFrame(L, "return " + expression, LUA_MULTRET, error, CopyEnvironment, level) != 0) {
        lua_settop(L, top);
        text = error;
        return false;
    }
    text.clear();
    for (int i = top + 1; i <= lua_gettop(L); ++i)
    {
        if (i > top + 1)
            text += '\t';
        text += LuaValueToString(L, i, true);
        // Checked after each append, so one long value can overshoot the limit; this only saves
        // converting further results, and CapEvaluationText makes the actual cut.
        if (text.size() > kEvaluationTextCap)
            break;
    }
    CapEvaluationText(text);
    lua_settop(L, top);
    return true;
}

// Case-sensitive. An empty prefix matches every name, and a name shorter than the prefix never
// matches.
bool Matches(const std::string& name, const std::string& prefix)
{
    return name.compare(0, prefix.size(), prefix) == 0;
}

// The type is a one-based position in kTypes, so 1 is "method" and 19 "customcolor"; a number
// outside that range leaves the field out.
Json::Value EncodeCompletionItem(const std::string& label, const std::string& detail, int type)
{
    static const char* const kTypes[] = {"method", "function", "constructor", "field", "variable", "class",
                                         "interface", "module", "property", "unit", "value", "enum", "keyword",
                                         "snippet", "text", "color", "file", "reference", "customcolor"};
    Json::Value item(Json::objectValue);
    item["label"] = label;
    if (!detail.empty())
        item["detail"] = detail;
    if (type >= 1 && type <= 19)
        item["type"] = kTypes[type - 1];
    return item;
}

// One-based positions in kTypes: 2 is "function", 5 "variable", 9 "property".
constexpr int kFunctionItem = 2, kVariableItem = 5, kPropertyItem = 9;

// The item for the value on the stack top.
void AddCompletionItem(lua_State* L, const std::string& name, int otherType, Json::Value& items)
{
    // Reads the value without popping it, so each caller drops it afterwards. A function value is
    // marked as a function wherever it was found; otherType applies to the rest.
    items.append(EncodeCompletionItem(name, GetValueTypeName(L, -1),
                                      lua_type(L, -1) == LUA_TFUNCTION ? kFunctionItem : otherType));
}

// The frame's function is on the stack top.
void CompleteNames(lua_State* L, lua_Debug* ar, const std::string& prefix, Json::Value& items)
{
    // Kept as an absolute index because the loops below push values above it, and lua_getupvalue
    // needs the function itself.
    const int function = lua_gettop(L);
    for (int n = 1;; ++n) {
        const char* name = lua_getlocal(L, ar, n);
        if (!name)
            break;
        // Names beginning with '(' are Lua's internal slots, which no expression could refer to.
        if (name[0] != '(' && Matches(name, prefix))
            AddCompletionItem(L, name, kVariableItem, items);
        lua_settop(L, -2);
    }
    // Negative numbers address the extra arguments of a vararg function, -1 being the first; the
    // loop ends at the first number without a value.
    for (int n = -1; lua_getlocal(L, ar, n); --n) {
        if (Matches("(vararg)", prefix))
            AddCompletionItem(L, "(vararg)", kVariableItem, items);
        lua_settop(L, -2);
    }
    for (int n = 1;; ++n) {
        const char* name = lua_getupvalue(L, function, n);
        if (!name)
            break;
        if (Matches(name, prefix))
            AddCompletionItem(L, name, kVariableItem, items);
        lua_settop(L, -2);
    }
    lua_pushglobaltable(L);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        const std::string key = KeyToString(L);
        if (Matches(key, prefix))
            AddCompletionItem(L, key, kPropertyItem, items);
        // Drops the value but leaves the key, which the next lua_next call needs to go on from.
        lua_settop(L, -2);
    }
    lua_settop(L, function);
}

// Pushes the value the first name of a chain stands for in the frame.
void PushFirstName(lua_State* L, lua_Debug* ar, const std::string& first)
{
    // On return exactly one value lies above the function. The search goes through locals, extra
    // arguments, upvalues and then globals, and a match returns at once with its value still
    // pushed.
    const int function = lua_gettop(L);
    for (int n = 1;; ++n) {
        const char* name = lua_getlocal(L, ar, n);
        if (!name)
            break;
        if (name[0] != '(' && first == name)
            return;
        lua_settop(L, -2);
    }
    // Only the first extra argument is used. If the frame has none, lua_getlocal pushes nothing
    // and the search goes on with the stack unchanged.
    if (first == "(vararg)" && lua_getlocal(L, ar, -1))
        return;
    for (int n = 1;; ++n) {
        const char* name = lua_getupvalue(L, function, n);
        if (!name)
            break;
        if (first == name)
            return;
        lua_settop(L, -2);
    }
    // An unknown name normally ends up as nil here, which CompleteMembers treats as having no
    // members.
    lua_getglobal(L, first.c_str());
}

// The last element of the chain is the prefix being typed and those before it are the path to a
// table. For "a.b.c" the chain is {a, b, c}: a is found in the frame, b is looked up in it, and
// the keys of b that start with "c" are offered.
void CompleteMembers(lua_State* L, lua_Debug* ar, const std::vector<std::string>& chain, Json::Value& items)
{
    const int function = lua_gettop(L);
    PushFirstName(L, ar, chain.front());
    for (size_t i = 1; i + 1 < chain.size() && lua_type(L, -1) == LUA_TTABLE; ++i) {
        lua_pushlstring(L, chain[i].data(), chain[i].size());
        // A raw lookup, so completing a name runs no __index metamethod; fields reachable only
        // through a metatable are not followed.
        lua_rawget(L, -2);
        // Removes the parent table from below its field, so a single value stays above the
        // function however long the chain is.
        lua_remove(L, -2);
    }
    // The walk also stops early at a value that is not a table, and then no items are added.
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int table = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, table)) {
            const std::string key = KeyToString(L);
            if (Matches(key, chain.back()))
                AddCompletionItem(L, key, kPropertyItem, items);
            lua_settop(L, -2);
        }
    }
    lua_settop(L, function);
}

} // namespace

// The order here is the order of the help text. Handlers compare against the full name, so a new
// entry also needs a branch in HandleEvaluate, or it is answered as unsupported. The reserved
// words are used by HandleCompletions.
void DebuggerConnectionThread::InitConsoleCommands()
{
    consoleCommands = {
        {"help", "h", "h(elp)\n\tPrint this help message."},
        {"print", "p", "p(rint) [expr]\n\tPrint the result of evaluating an expression."},
        {"eval", "e", "e(val) [expr]\n\tEvaluates an expression."},
        {"step", "s", "s(tep)\n\tExecute the current line, stop at the first possible occasion (either in a "
                      "function that is called or on the next line in the current function)."},
        {"next", "n", "n(ext)\n\tContinue execution until the next line in the current function is reached or it "
                      "returns."},
        {"return", "r", "r(eturn)\n\tContinue execution until the current function returns."},
        {"continue", "c", "c(ontinue)\n\tContinue execution, only stop when a breakpoint is encountered."},
    };
    reservedWords = {"and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if", "in",
                     "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"};
}

// An unknown word yields an empty name, which equals none of the commands the callers compare it
// with.
DebuggerConnectionThread::ConsoleCommand DebuggerConnectionThread::FindConsoleCommand(const std::string& word) const
{
    for (const ConsoleCommand& c : consoleCommands)
        if (word == c.name || word == c.shortName)
            return c;
    return ConsoleCommand();
}

void DebuggerConnectionThread::HandleEvaluate(std::unique_ptr<DebugAdapterRequest> request)
{
    std::string expression, context;
    int level = 0;
    try {
        // The const reference matters: reading an absent member then gives null instead of
        // inserting one. Null converts to an empty string or 0, so a request without a frameId
        // works on level 0, the innermost frame; a value of an unconvertible type throws.
        const Json::Value& args = request->arguments;
        expression = args["expression"].asString();
        context = args["context"].asString();
        level = args["frameId"].asInt();
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
        SendResponse(Json::Value(Json::objectValue), "Evaluate request is not in the unexpected format.",
                     std::move(request));
        return;
    }
    EvaluateResponseBody body;
    // Moves the request away, so it may run only once; every use below returns straight after it.
    auto answer = [&](bool ok, const std::string& text) {
        if (!ok) {
            SendResponse(Json::Value(Json::objectValue), text, std::move(request));
            return;
        }
        body.result = text;
        SendResponse(EncodeEvaluateBody(body), "", std::move(request));
    };
    // Outside the console the whole text is one expression, and no command word is looked for.
    if (context != "repl") {
        if (!connection->IsStopped())
            return answer(false, kNotStopped);
        std::string text;
        const bool ok = PrintExpression(ParkedThread(), expression, level, text);
        return answer(ok, text);
    }
    // Splits at the first space: "p a + b" gives the word "p" and the argument "a + b". Without a
    // space the whole text is the word; a leading space makes the word empty, which is answered
    // with an empty result.
    const size_t space = expression.find(' ');
    const std::string word = expression.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : expression.substr(space + 1);
    if (word.empty())
        return answer(true, "");
    const std::string command = FindConsoleCommand(word).name;
    if (command == "help") {
        std::string text;
        for (const ConsoleCommand& c : consoleCommands)
            text += c.help + "\n\n";
        return answer(true, text);
    }
    if (command == "print" || command == "eval") {
        if (!connection->IsStopped())
            return answer(false, kNotStopped);
        lua_State* L = ParkedThread();
        if (command == "print") {
            std::string text;
            const bool ok = PrintExpression(L, argument, level, text);
            return answer(ok, text);
        }
        const int top = lua_gettop(L);
        std::string error;
        // Unlike print, the argument runs as it stands, so "e x = 5" is a valid statement and
        // writes through to the frame's x, while a bare "e x" is a syntax error. The one result
        // asked for is discarded.
        const int status = EvaluateInFrame(L, argument, 1, error, WriteThroughEnvironment, level);
        lua_settop(L, top);
        return answer(status == 0, status == 0 ? "Eval complete." : error);
    }
    if (command == "step" || command == "next" || command == "return") {
        QueueStep(MakeStepCommand(command == "step" ? StepIn : command == "next" ? Next : StepOut));
        SendResponse(Json::Value(), "", std::move(request));
        return;
    }
    if (command == "continue") {
        // The request is handed over here, so this function must return without answering it.
        HandleContinue(std::move(request));
        return;
    }
    answer(false, "Unsupported command: `" + word + "`. Type 'help' for available commands.");
}

void DebuggerConnectionThread::HandleSetExpression(std::unique_ptr<DebugAdapterRequest> request)
{
    std::string expression, value;
    int level = 0;
    try {
        const Json::Value& args = request->arguments;
        expression = args["expression"].asString();
        value = args["value"].asString();
        level = args["frameId"].asInt();
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
        SendResponse(Json::Value(Json::objectValue), "SetExpression request is not in the unexpected format.",
                     std::move(request));
        return;
    }
    if (!connection->IsStopped()) {
        SendResponse(Json::Value(Json::objectValue), kNotStopped, std::move(request));
        return;
    }
    lua_State* L = ParkedThread();
    const int top = lua_gettop(L);
    std::string error;
    // For the expression "t.x" and the value "1+2" this gives "local value = 1+2; t.x = value;
    // return value". The new value is evaluated once, and the reply shows that same result.
    const std::string chunk = "local value = " + value + "; " + expression + " = value; return value";
    if (EvaluateInFrame(L, chunk, 1, error, CopyEnvironment, level) != 0) {
        lua_settop(L, top);
        SendResponse(Json::Value(Json::objectValue), error, std::move(request));
        return;
    }
    Json::Value body(Json::objectValue);
    std::string shown = LuaValueToString(L, -1, false);
    CapEvaluationText(shown);
    body["value"] = shown;
    // The type is sent only to a client that announced support for it.
    const std::string type = GetValueTypeName(L, -1);
    if (supportsVariableType && !type.empty())
        body["type"] = type;
    body["presentationHint"] = EncodePresentationHint(VariablePresentationHint());
    // Must come after the text and the type are read, since both are taken from the result on the
    // stack top.
    lua_settop(L, top);
    SendResponse(std::move(body), "", std::move(request));
}

// Only the argument of print or eval is completed. Text without a space, or with another command,
// gets an empty list and no error, even while the program runs.
void DebuggerConnectionThread::HandleCompletions(std::unique_ptr<DebugAdapterRequest> request)
{
    std::string text;
    int column = 0, level = 0;
    try {
        const Json::Value& args = request->arguments;
        text = args["text"].asString();
        column = args["column"].asInt();
        level = args["frameId"].asInt();
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
        SendResponse(Json::Value(Json::objectValue), "Completions request is not in the unexpected format.",
                     std::move(request));
        return;
    }
    Json::Value body(Json::objectValue);
    body["targets"] = Json::Value(Json::arrayValue);
    // Turns the client's column into a count of characters before the cursor: for "p ab" with
    // one-based columns, column 5 gives 4, the whole text. The clamp keeps a negative or too large
    // column from making substr take the wrong part or throw.
    const long cut = columnsStartAt1 ? long(column) - 1 : long(column);
    const std::string prefix = text.substr(0, size_t(std::clamp(cut, 0L, long(text.size()))));
    const size_t space = prefix.find(' ');
    if (space == std::string::npos) {
        SendResponse(std::move(body), "", std::move(request));
        return;
    }
    const std::string command = FindConsoleCommand(prefix.substr(0, space)).name;
    if (command != "print" && command != "eval") {
        SendResponse(std::move(body), "", std::move(request));
        return;
    }
    // Collects the dotted name that ends at the cursor. Blanks start over, so "foo + a.b:c" leaves
    // the chain {a, b} and the token "c".
    std::vector<std::string> chain;
    std::string token;
    for (const char c : prefix.substr(space + 1)) {
        if (c == '\n' || c == '\r') {
            SendResponse(std::move(body), "", std::move(request));
            return;
        }
        if (c == ' ' || c == '\t') {
            token.clear();
            chain.clear();
        } else if (c == '.' || c == ':') {
            // Only a name followed by '.' or ':' is checked; the last token may still be growing
            // into a longer name.
            if (reservedWords.count(token)) {
                SendResponse(std::move(body), "Unexpected reserved word: '" + token + "'", std::move(request));
                return;
            }
            chain.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    // Added even when empty, so the chain always has an element: "p " gives one empty prefix that
    // matches every name, and "p a." lists all members of a.
    chain.push_back(token);
    if (!connection->IsStopped()) {
        SendResponse(std::move(body), kNotStopped, std::move(request));
        return;
    }
    lua_State* L = ParkedThread();
    const int top = lua_gettop(L);
    lua_Debug ar;
    // A level that names no frame is answered with an empty list instead of an error.
    if (level >= 0 && lua_getstack(L, level, &ar)) {
        // Pushes the frame's function, which both helpers expect on the stack top; the lua_settop
        // below removes it.
        lua_getinfo(L, "f", &ar);
        if (chain.size() == 1)
            CompleteNames(L, &ar, chain.front(), body["targets"]);
        else
            CompleteMembers(L, &ar, chain, body["targets"]);
    }
    lua_settop(L, top);
    SendResponse(std::move(body), "", std::move(request));
}
