// A stopped game inspected and changed through the debugger: scopes and
// variables with their references, setVariable (shadowed locals included),
// evaluation and the console commands, completions, conditional breakpoints
// and log points inside a coroutine, setExpression and the "uncaught" filter.
#include "debugger/DebugAdapterMessage.h"
#include "dap_launch.h"
#include "dap_session_host.h"
#include <gtest/gtest.h>
#include <set>

namespace {

// One request on the client, answered by its response.
struct Session {
    DapTestClient& c;
    Json::Value Ask(const std::string& command, const Json::Value& args)
    {
        c.Request(command, args);
        return c.ReadUntil("response", command);
    }
    Json::Value Variables(int reference)
    {
        Json::Value a(Json::objectValue);
        a["variablesReference"] = reference;
        return Ask("variables", a)["body"]["variables"];
    }
    // "name=value" of each variable, in order.
    std::vector<std::string> Texts(const Json::Value& variables)
    {
        std::vector<std::string> out;
        for (const Json::Value& v : variables)
            out.push_back(v["name"].asString() + "=" + v["value"].asString());
        return out;
    }
    const Json::Value* Find(const Json::Value& variables, const std::string& name)
    {
        for (const Json::Value& v : variables)
            if (v["name"].asString() == name)
                return &v;
        return nullptr;
    }
    Json::Value Evaluate(const std::string& expression, const std::string& context = "repl", int frame = 0)
    {
        Json::Value a(Json::objectValue);
        a["expression"] = expression;
        a["context"] = context;
        a["frameId"] = frame;
        return Ask("evaluate", a);
    }
    // The result on success, else "!" and the message.
    std::string Result(const Json::Value& response)
    {
        return response["success"].asBool() ? response["body"]["result"].asString()
                                             : "!" + response["message"].asString();
    }
    Json::Value SetVariable(int reference, const std::string& name, const std::string& value)
    {
        Json::Value a(Json::objectValue);
        a["variablesReference"] = reference;
        a["name"] = name;
        a["value"] = value;
        return Ask("setVariable", a);
    }
    std::vector<std::string> Complete(const std::string& text, Json::Value* response = nullptr)
    {
        Json::Value a(Json::objectValue);
        a["text"] = text;
        a["column"] = int(text.size());
        a["frameId"] = 0;
        const Json::Value r = Ask("completions", a);
        if (response)
            *response = r;
        std::vector<std::string> labels;
        for (const Json::Value& t : r["body"]["targets"])
            labels.push_back(t["label"].asString());
        return labels;
    }
    // reason, line and name of the top frame after the next stop.
    std::string Stop()
    {
        const Json::Value stopped = c.ReadUntil("event", "stopped");
        Json::Value thread(Json::objectValue);
        thread["threadId"] = 0;
        const Json::Value top = Ask("stackTrace", thread)["body"]["stackFrames"][0];
        return stopped["body"]["reason"].asString() + " " + std::to_string(top["line"].asInt()) + " " +
               top["name"].asString();
    }
    // The answer may come after the next stop's event: not waited for.
    void Continue()
    {
        Json::Value thread(Json::objectValue);
        thread["threadId"] = 0;
        c.Request("continue", thread);
    }
    // References of Locals, Upvalues and Globals of frame 0.
    std::vector<int> Scopes()
    {
        Json::Value a(Json::objectValue);
        a["frameId"] = 0;
        std::vector<int> refs;
        const Json::Value r = Ask("scopes", a);
        if (!r["success"].asBool())
            ADD_FAILURE() << WriteJsonLine(r);
        for (const Json::Value& s : r["body"]["scopes"])
            refs.push_back(s["variablesReference"].asInt());
        return refs;
    }
};

Json::Value BreakpointAt(int line, const std::string& condition, const std::string& logMessage)
{
    Json::Value b(Json::objectValue);
    b["line"] = line;
    b["condition"] = condition;
    b["logMessage"] = logMessage;
    return b;
}

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

class DebugInspectThreads : public ::testing::Test {
protected:
    wxInitializer init;
    DapSessionHost host{VX_DAP_GAME};
};

TEST_F(DebugInspectThreads, VariablesEvaluationAndCompletionsInAStoppedFrame)
{
    const bool finished = host.RunClient([&] {
        DapTestClient c(host.Port());
        Session s{c};
        ASSERT_TRUE(Launch(c, host.gamePath, nullptr, {10})["success"].asBool());
        EXPECT_EQ(s.Stop(), "breakpoint 10 main.lua:10");
        // A file outside the source and SDK folders can never stop the game.
        Json::Value outside = Breakpoints({3});
        outside["source"]["path"] = "/elsewhere/main.lua";
        const Json::Value refused = s.Ask("setBreakpoints", outside)["body"]["breakpoints"][0];
        EXPECT_FALSE(refused["verified"].asBool());
        EXPECT_FALSE(refused["message"].asString().empty());

        // eval writes through to the game: the probe runs from now on.
        EXPECT_EQ(s.Result(s.Evaluate("e probe = inspect")), "Eval complete.");
        s.Ask("setBreakpoints", Breakpoints({31}));
        s.Continue();
        EXPECT_EQ(s.Stop(), "breakpoint 31 probe");

        const std::vector<int> scopes = s.Scopes();
        ASSERT_EQ(scopes.size(), 3u);
        EXPECT_EQ(std::set<int>(scopes.begin(), scopes.end()).size(), 3u);
        for (int r : scopes)
            EXPECT_GT(r, 0);
        EXPECT_EQ(s.Texts(s.Variables(scopes[0])),
                  (std::vector<std::string>{"co=(thread)", "ok=true", "first=2"}));
        const Json::Value upvalues = s.Variables(scopes[1]);
        EXPECT_EQ(s.Texts(upvalues), (std::vector<std::string>{"_ENV=(table)", "worker=(Lua function)", "box=(table)", "ratio=0.1"}));
        const int boxRef = (*s.Find(upvalues, "box"))["variablesReference"].asInt();
        ASSERT_GT(boxRef, 0);
        const Json::Value box = s.Variables(boxRef);
        ASSERT_NE(s.Find(box, "1"), nullptr);
        EXPECT_EQ((*s.Find(box, "1"))["evaluateName"].asString(), "box[1]");
        EXPECT_EQ((*s.Find(box, "name"))["evaluateName"].asString(), "box.name");
        const int innerRef = (*s.Find(box, "inner"))["variablesReference"].asInt();
        EXPECT_EQ(s.Texts(s.Variables(innerRef)), (std::vector<std::string>{"deep=true"}));
        // Globals listed twice: new references, both usable.
        const Json::Value globals1 = s.Variables(scopes[2]), globals2 = s.Variables(scopes[2]);
        EXPECT_EQ(s.Texts(globals1), s.Texts(globals2));
        EXPECT_EQ((*s.Find(globals1, "counter"))["value"].asString(), "1");
        // An unknown reference lists nothing and says why on stderr.
        Json::Value unknown(Json::objectValue);
        unknown["variablesReference"] = 99999;
        c.Request("variables", unknown);
        EXPECT_EQ(c.ReadUntil("event", "output")["body"]["output"].asString(), "Variable not found.\n");
        EXPECT_TRUE(c.ReadUntil("response", "variables")["body"]["variables"].empty());

        // setVariable converts by the old value's type.
        struct { const char* name; const char* value; const char* result; } sets[] = {
            {"first", "12abc", "12"}, {"first", "abc", nullptr}, {"ok", "false", nullptr}, {"ok", "nil", "nil"},
        };
        for (const auto& set : sets) {
            const Json::Value r = s.SetVariable(scopes[0], set.name, set.value);
            if (set.result)
                EXPECT_EQ(r["body"]["value"].asString(), set.result) << set.value;
            else
                EXPECT_EQ(r["message"].asString(), "Could not set the variable value.") << set.value;
        }
        EXPECT_EQ(s.Result(s.Evaluate("first + 1", "watch")), "13");

        // The console.
        EXPECT_EQ(s.Result(s.Evaluate("p box.inner")), "{\n\tdeep: true\n}");
        EXPECT_EQ(s.Result(s.Evaluate("p 1, 2")), "1\t2");
        EXPECT_EQ(s.Result(s.Evaluate("p 16777217")), "16777216");
        EXPECT_EQ(s.Result(s.Evaluate("q")), "!Unsupported command: `q`. Type 'help' for available commands.");
        EXPECT_EQ(s.Result(s.Evaluate("")), "");
        EXPECT_NE(s.Result(s.Evaluate("help")).find("c(ontinue)\n"), std::string::npos);
        EXPECT_EQ(s.Result(s.Evaluate("x = 1", "watch"))[0], '!'); // "return x = 1" cannot compile
        // eval: the local changes, reads in the same text still see the snapshot.
        EXPECT_EQ(s.Result(s.Evaluate("e first = 5; seen = first")), "Eval complete.");
        EXPECT_EQ(s.Result(s.Evaluate("p first, seen")), "5\t12");
        // print and watches keep their writes to themselves.
        EXPECT_EQ(s.Result(s.Evaluate("p (function() first = 7; counter = 99 return first end)()")), "7");
        EXPECT_EQ(s.Result(s.Evaluate("p first, counter")), "5\t1");
        EXPECT_EQ(s.Result(s.Evaluate("first .. ", "watch"))[0], '!');

        EXPECT_TRUE(Contains(s.Complete("p fi"), "first"));
        EXPECT_FALSE(Contains(s.Complete("p fi"), "ok"));
        EXPECT_EQ(s.Complete("p box.na"), std::vector<std::string>{"name"});
        EXPECT_TRUE(Contains(s.Complete("e co"), "co"));
        EXPECT_TRUE(Contains(s.Complete("p cou"), "counter"));
        EXPECT_TRUE(s.Complete("fi").empty());
        EXPECT_TRUE(s.Complete("x fi").empty());
        Json::Value reserved;
        s.Complete("p end.x", &reserved);
        EXPECT_EQ(reserved["message"].asString(), "Unexpected reserved word: 'end'");

        // setExpression reaches a field of a shared table (the probe fails at line 33).
        Json::Value expression(Json::objectValue);
        expression["expression"] = "box.name";
        expression["value"] = "'fail'";
        expression["frameId"] = 0;
        EXPECT_EQ(s.Ask("setExpression", expression)["body"]["value"].asString(), "fail");
        EXPECT_EQ(s.Result(s.Evaluate("box.name", "hover")), "fail");

        // Conditions and log points, in the coroutine as well.
        Json::Value set = Breakpoints({});
        set["breakpoints"].append(BreakpointAt(31, "first == 1000", ""));
        set["breakpoints"].append(BreakpointAt(32, "", "label={label} n={missing} {"));
        set["breakpoints"].append(BreakpointAt(25, "x > 0", ""));
        s.Ask("setBreakpoints", set);
        s.Continue();
        EXPECT_EQ(c.ReadUntil("event", "output")["body"]["output"].asString(), "label=big n=nil \n");
        EXPECT_EQ(s.Stop(), "breakpoint 25 main.lua:25");
        // Two locals named x: the visible (inner) one changes.
        const int locals = s.Scopes()[0];
        EXPECT_EQ(s.SetVariable(locals, "x", "100")["body"]["value"].asString(), "100");
        EXPECT_EQ(s.Texts(s.Variables(locals)), (std::vector<std::string>{"n=1", "x=2", "x=100"}));
        EXPECT_EQ(s.Result(s.Evaluate("p x")), "100");
        EXPECT_EQ(s.Result(s.Evaluate("e (")).rfind("![string", 0), 0u);

        // The error that setExpression arranged stops the game with the filter set.
        s.Ask("setBreakpoints", Breakpoints({}));
        Json::Value filters(Json::objectValue);
        filters["filters"][0] = "uncaught";
        s.Ask("setExceptionBreakpoints", filters);
        s.Continue();
        Json::Value output;
        while ((output = c.ReadUntil("event", "output"))["body"]["category"].asString() != "stderr" && !output.isNull()) {
        }
        EXPECT_NE(output["body"]["output"].asString().find("probe failed"), std::string::npos);
        EXPECT_EQ(s.Stop().rfind("exception ", 0), 0u);
        s.Ask("disconnect", Json::Value(Json::objectValue));
    });
    EXPECT_TRUE(finished);
}

TEST_F(DebugInspectThreads, RunawayEvaluationsAreStoppedAndTheServerGoesOn)
{
    const bool finished = host.RunClient([&] {
        DapTestClient c(host.Port());
        Session s{c};
        ASSERT_TRUE(Launch(c, host.gamePath, nullptr, {10})["success"].asBool());
        EXPECT_EQ(s.Stop(), "breakpoint 10 main.lua:10");
        const std::string stopped = "the debugger's evaluation stopped after 1 second";
        // Each is answered with why; a loop of the VM and one long library call.
        const struct {
            const char* expression;
            const char* context;
        } runaways[] = {
            {"p (function() while true do end end)()", "repl"},
            {"e while true do end", "repl"},
            {"(function() while true do end end)()", "watch"},
            {"string.find(('a'):rep(30000), ('a*'):rep(30) .. 'b')", "hover"},
        };
        for (const auto& r : runaways) {
            const std::string answer = s.Result(s.Evaluate(r.expression, r.context));
            EXPECT_EQ(answer.rfind("!", 0), 0u) << r.expression << ": " << answer;
            EXPECT_NE(answer.find(stopped), std::string::npos) << r.expression << ": " << answer;
        }
        EXPECT_EQ(s.Result(s.Evaluate("p 1 + 1")), "2");
        // A result over 1 MB is cut, with a note.
        const std::string big = s.Result(s.Evaluate("p ('x'):rep(1024):rep(50 * 1024)"));
        EXPECT_LT(big.size(), (size_t(1) << 20) + 100);
        EXPECT_NE(big.find("(cut at 1 MB of 52428800 bytes)"), std::string::npos)
            << big.substr(big.size() > 60 ? big.size() - 60 : 0);

        // A runaway condition counts as false, a runaway log point prints
        // nothing of its own: one line on stderr each, and the game goes on.
        Json::Value set = Breakpoints({});
        set["breakpoints"].append(BreakpointAt(10, "(function() while true do end end)()", ""));
        set["breakpoints"].append(BreakpointAt(11, "", "n={(function() while true do end end)()}"));
        set["breakpoints"].append(BreakpointAt(14, "", ""));
        s.Ask("setBreakpoints", set);
        // Stopped at line 10 of frame 1: its condition is first asked in frame 2.
        for (int lines : {1, 2}) {
            s.Continue();
            for (int i = 0; i < lines; ++i) {
                const Json::Value output = c.ReadUntil("event", "output");
                EXPECT_EQ(output["body"]["category"].asString(), "stderr");
                EXPECT_EQ(output["body"]["output"].asString(), stopped + "\n");
            }
            EXPECT_EQ(s.Stop(), "breakpoint 14 main.lua:14");
            EXPECT_EQ(s.Result(s.Evaluate("p counter")), std::to_string(lines));
        }
        s.Ask("disconnect", Json::Value(Json::objectValue));
    });
    EXPECT_TRUE(finished);
}
