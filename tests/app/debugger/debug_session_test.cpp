// The debug session against the fixture game: launch and configuration order,
// a breakpoint stop with its stack, continue, pause, restart, disconnect, a
// departing client releasing a parked game, C games and failed loads, the
// "source" request, a game switch, and the final "terminated".
#include "debugger/DebuggerConnectionThread.h"
#include "dap_session_host.h"
#include "dap_test_client.h"
#include "dap_launch.h"
#include <gtest/gtest.h>


// Plays a debug client against a live session: scripts connect to the host's port, launch a
// fixture game, send requests, and check the answers and events together with the state the host
// and connection report. Scripts go through host.RunClient, and each test asserts its result,
// because checks inside a script that never finished prove nothing. Code after a RunClient call
// works on the same host, calling Pump or LoadGame itself and looking at what the session left
// behind. googletest builds a new fixture for each test, so no session or breakpoint carries over.
class DebugSessionThreads : public ::testing::Test {
protected:
    // Declared before the host because members are built in this order and destroyed in reverse:
    // the toolkit is up before the host starts and outlasts it.
    wxInitializer init;
    DapSessionHost host{VX_DAP_GAME};
};

TEST_F(DebugSessionThreads, LaunchStopsAtABreakpointShowsTheStackAndContinues)
{
    // The client needs a real port, so without one the test ends here instead of failing at every
    // later read.
    ASSERT_GT(host.Port(), 0);
    const bool finished = host.RunClient([&] {
        DapTestClient c(host.Port());
        std::vector<std::string> order;
        const Json::Value launch = Launch(c, host.gamePath, &order, {5});
        EXPECT_TRUE(launch["success"].asBool()) << launch["message"].asString();
        // Pins the handshake order: configurationDone is answered before the launch request that
        // was sent earlier, and the process event follows the launch answer.
        EXPECT_EQ(order, (std::vector<std::string>{"response:configurationDone", "response:launch", "event:process"}));
        const Json::Value stopped = c.ReadUntil("event", "stopped");
        EXPECT_EQ(stopped["body"]["reason"].asString(), "breakpoint");
        EXPECT_EQ(stopped["body"]["threadId"].asInt(), 0);
        EXPECT_EQ(stopped["body"]["hitBreakpointIds"].size(), 1u);
        EXPECT_TRUE(host.connection->IsStopped());
        Json::Value args(Json::objectValue);
        args["threadId"] = 0;
        c.Request("stackTrace", args);
        const Json::Value stack = c.ReadUntil("response", "stackTrace");
        ASSERT_TRUE(stack["success"].asBool()) << stack["message"].asString();
        const Json::Value& top = stack["body"]["stackFrames"][0];
        // Frame 0 is the innermost call, so it must stand on the line of the breakpoint.
        EXPECT_EQ(top["line"].asInt(), 5);
        EXPECT_EQ(top["name"].asString(), "advance");
        EXPECT_EQ(top["source"]["path"].asString(), kSourceFolder + "main.lua");
        // The function advance is called from another one, so a stack of one frame would mean the
        // caller was lost.
        EXPECT_GE(stack["body"]["totalFrames"].asInt(), 2);
        // Continue answers, then says so; the same breakpoint stops the next frame.
        c.Request("continue", args);
        // These three are taken with plain reads, so a message out of place would show. Each is
        // reduced to its event name or, for a response, its command: the answer gives "continue",
        // then come the events "continued" and "stopped".
        std::vector<std::string> after;
        for (int i = 0; i < 3; ++i) {
            const Json::Value m = c.Read();
            after.push_back(m["type"].asString() == "event" ? m["event"].asString() : m["command"].asString());
        }
        EXPECT_EQ(after, (std::vector<std::string>{"continue", "continued", "stopped"}));
        c.Request("setBreakpoints", Breakpoints({}));
        c.ReadUntil("response", "setBreakpoints");
        c.Request("continue", args);
        c.ReadUntil("event", "continued");
        // Running: continue answers without a "continued" event.
        const int framesBefore = host.frames;
        c.Request("continue", args);
        EXPECT_TRUE(c.ReadUntil("response", "continue")["success"].asBool());
        // A null read after the short wait shows that no event follows the answer. The wait also
        // gives the game time to move on, which the frame count below depends on.
        EXPECT_TRUE(c.Read(300).isNull());
        EXPECT_GT(host.frames.load(), framesBefore);
        c.Request("disconnect");
        EXPECT_TRUE(c.ReadUntil("response", "disconnect")["success"].asBool());
    });
    EXPECT_TRUE(finished);
    // The disconnect request ends the session itself, not just the client's socket.
    EXPECT_FALSE(host.connection->IsAttached());
}

TEST_F(DebugSessionThreads, PauseStopsTheRunningGameAndADepartingClientReleasesIt)
{
    const bool finished = host.RunClient([&] {
        DapTestClient c(host.Port());
        EXPECT_TRUE(Launch(c, host.gamePath)["success"].asBool());
        c.Request("pause");
        const Json::Value stopped = c.ReadUntil("event", "stopped");
        EXPECT_EQ(stopped["body"]["reason"].asString(), "pause");
        // A pause belongs to no breakpoint, so the member is left out altogether rather than sent
        // as an empty list.
        EXPECT_FALSE(stopped["body"].isMember("hitBreakpointIds"));
        EXPECT_TRUE(host.paused);
        // The client goes away while the game is parked.
        c.Close();
        // The server notices the closed socket in its own time, so this polls for up to 300 x 10
        // ms, about 3 seconds, and leaves as soon as the game is released.
        for (int i = 0; i < 300 && host.connection->IsStopped(); ++i)
            wxMilliSleep(10);
        EXPECT_FALSE(host.connection->IsStopped());
    });
    EXPECT_TRUE(finished);
    // With the script over, the test pumps the host itself. The count is taken first, so a rise
    // can only come from frames run after the release.
    const int before = host.frames;
    for (int i = 0; i < 5; ++i)
        host.Pump();
    EXPECT_GT(host.frames.load(), before); // the game runs on
    EXPECT_FALSE(host.connection->IsAttached());
}

TEST_F(DebugSessionThreads, CGamesAndFailedLoadsFailTheLaunchWithTheReason)
{
    const bool finished = host.RunClient([&] {
        {
            // The inner block ends this client before the next one connects, so the second launch
            // starts on a connection of its own.
            DapTestClient c(host.Port());
            std::vector<std::string> order;
            const Json::Value launch = Launch(c, host.cGamePath, &order);
            EXPECT_FALSE(launch["success"].asBool());
            EXPECT_EQ(launch["message"].asString(), "Game is not Lua; debugging is not supported.");
            // A launch that fails must not announce a process, and the recorded order would hold
            // one if it had.
            EXPECT_EQ(std::count(order.begin(), order.end(), "event:process"), 0);
            EXPECT_FALSE(host.connection->IsAttached());
        }
        DapTestClient c(host.Port());
        const Json::Value launch = Launch(c, host.runtime->diskRoot() + "/Games/Missing.vxx/");
        EXPECT_FALSE(launch["success"].asBool());
        // rfind with position 0 can match only at the start, so this is a prefix test: the rest of
        // the message may vary.
        EXPECT_EQ(launch["message"].asString().rfind("The game could not be loaded", 0), 0u)
            << launch["message"].asString();
        EXPECT_FALSE(host.connection->IsAttached());
    });
    EXPECT_TRUE(finished);
}

TEST_F(DebugSessionThreads, RestartKeepsTheBreakpointsArmed)
{
    const bool finished = host.RunClient([&] {
        DapTestClient c(host.Port());
        EXPECT_TRUE(Launch(c, host.gamePath, nullptr, {10})["success"].asBool());
        EXPECT_EQ(c.ReadUntil("event", "stopped")["body"]["reason"].asString(), "breakpoint");
        // Taken before the restart, so that a higher count afterwards proves the game was loaded
        // again and not merely resumed.
        const int loads = host.loads;
        c.Request("restart");
        // The old run is reported as exited before the restart request gets its answer, so the
        // reads come in that order.
        EXPECT_FALSE(c.ReadUntil("event", "exited").isNull());
        EXPECT_TRUE(c.ReadUntil("response", "restart")["success"].asBool());
        EXPECT_GT(host.loads.load(), loads);
        EXPECT_EQ(c.ReadUntil("event", "stopped")["body"]["reason"].asString(), "breakpoint");
        Json::Value args(Json::objectValue);
        args["terminateDebuggee"] = true;
        c.Request("disconnect", args);
        EXPECT_TRUE(c.ReadUntil("response", "disconnect")["success"].asBool());
    });
    EXPECT_TRUE(finished);
    // The path may be null, and a std::string must not be built from a null pointer, hence the
    // empty string in its place.
    EXPECT_NE(std::string(sim_getGamePath() ? sim_getGamePath() : "").find("Launcher"), std::string::npos)
        << "terminateDebuggee loads the launcher";
}

TEST_F(DebugSessionThreads, SourceIsServedOnlyFromTheSessionFolders)
{
    const bool finished = host.RunClient([&] {
        DapTestClient c(host.Port());
        Launch(c, host.gamePath);
        Json::Value args(Json::objectValue);
        args["source"]["path"] = kSourceFolder + "main.lua";
        c.Request("source", args);
        const Json::Value inside = c.ReadUntil("response", "source");
        EXPECT_TRUE(inside["success"].asBool());
        // Another prefix test: the content must start with the first line of the game's script.
        EXPECT_EQ(inside["body"]["content"].asString().rfind("-- Fixture for the debugger tests", 0), 0u);
        args["source"]["path"] = "/etc/passwd";
        c.Request("source", args);
        const Json::Value outside = c.ReadUntil("response", "source");
        EXPECT_FALSE(outside["success"].asBool());
        // The size is 0 for a null or an empty body alike, so either passes, while content sent
        // along with the refusal would not.
        EXPECT_EQ(outside["body"].size(), 0u);
        // A number where a string belongs must still be answered, with the same kind of failure as
        // a path that does not exist.
        args["source"]["path"] = 3;
        c.Request("source", args);
        EXPECT_EQ(c.ReadUntil("response", "source")["message"].asString(), "Source path not found.");
    });
    EXPECT_TRUE(finished);
}

TEST_F(DebugSessionThreads, AnotherGameEndsTheSessionAndClosingSendsTerminated)
{
    bool finished = host.RunClient([&] {
        DapTestClient c(host.Port());
        EXPECT_TRUE(Launch(c, host.gamePath)["success"].asBool());
    });
    EXPECT_TRUE(finished);
    // The client left without a disconnect request while the game was not stopped, and the session
    // stays attached. A client that leaves a parked game, as in the pause test, ends up with the
    // session detached.
    EXPECT_TRUE(host.connection->IsAttached());
    // This client did not launch the session, yet it receives the session's exited event below.
    DapTestClient c(host.Port());
    for (int i = 0; i < 5; ++i)
        host.Pump();
    host.LoadGame(wxString::FromUTF8(host.gamePath)); // the session's own game: nothing changes
    EXPECT_TRUE(host.connection->IsAttached());
    host.LoadGame(wxString::FromUTF8(host.cGamePath));
    EXPECT_FALSE(host.connection->IsAttached());
    EXPECT_EQ(c.ReadUntil("event", "exited")["body"]["exitCode"].asInt(), 0);

    // Re-attach, queue some output, then close: "terminated" is the last word.
    finished = host.RunClient([&] { EXPECT_TRUE(Launch(c, host.gamePath)["success"].asBool()); });
    EXPECT_TRUE(finished);
    host.connection->SendOutput("dropped\n", Stdout);
    // Destroys the connection while the client is still connected. The pointer is null from here
    // on, so the rest of the test uses the client alone.
    host.connection.reset();
    Json::Value last, m;
    // Reads until nothing more comes and keeps the latest message. Whether the queued output
    // arrives is left open; it just may not come after "terminated".
    while (!(m = c.Read()).isNull())
        last = m;
    EXPECT_EQ(last["event"].asString(), "terminated");
    EXPECT_TRUE(c.SeesClose());
}

TEST_F(DebugSessionThreads, StepsFunctionBreakpointsAndWarningsStopWhereTheyShould)
{
    const bool finished = host.RunClient([&] {
        DapTestClient c(host.Port());
        EXPECT_TRUE(Launch(c, host.gamePath, nullptr, {10})["success"].asBool());
        Json::Value thread(Json::objectValue);
        thread["threadId"] = 0;
        // Where the game stands after each stop: the reason, the top frame's line and name
        // (update, called from C, has no name: "main.lua:<line>" stands for it).
        auto stopAfter = [&](const char* command) {
            // With a null command nothing is sent: the helper then reports the stop that the
            // launch breakpoint already causes.
            if (command)
                c.Request(command, thread);
            const Json::Value stopped = c.ReadUntil("event", "stopped");
            c.Request("stackTrace", thread);
            const Json::Value top = c.ReadUntil("response", "stackTrace")["body"]["stackFrames"][0];
            return stopped["body"]["reason"].asString() + " " + std::to_string(top["line"].asInt()) + " " +
                   top["name"].asString();
        };
        EXPECT_EQ(stopAfter(nullptr), "breakpoint 10 main.lua:10");
        c.Request("setBreakpoints", Breakpoints({}));
        c.ReadUntil("response", "setBreakpoints");
        EXPECT_EQ(stopAfter("stepIn"), "pause 5 advance");
        EXPECT_EQ(stopAfter("next"), "pause 6 advance");
        EXPECT_EQ(stopAfter("next"), "pause 6 advance"); // its return event, still in advance
        // Stepping on from the return event leaves advance and stops in the caller, on the line
        // after the call.
        EXPECT_EQ(stopAfter("next"), "pause 11 main.lua:11");

        Json::Value functions(Json::objectValue);
        functions["breakpoints"][0]["name"] = "advance";
        c.Request("setFunctionBreakpoints", functions);
        const Json::Value set = c.ReadUntil("response", "setFunctionBreakpoints");
        // A function breakpoint is answered as unverified but still stops the game, so its id is
        // kept to recognise the stop.
        EXPECT_FALSE(set["body"]["breakpoints"][0]["verified"].asBool());
        const int functionId = set["body"]["breakpoints"][0]["id"].asInt();
        c.Request("continue", thread);
        const Json::Value stopped = c.ReadUntil("event", "stopped");
        EXPECT_EQ(stopped["body"]["reason"].asString(), "function breakpoint");
        EXPECT_EQ(stopped["body"]["hitBreakpointIds"][0].asInt(), functionId);
        EXPECT_EQ(stopAfter("stepOut"), "pause 11 main.lua:11");

        // The game warns in its third frame: with the filter set, it stops there.
        c.Request("setFunctionBreakpoints", Json::Value(Json::objectValue));
        // The request above has no "breakpoints" member and counts as an empty list. Were the
        // breakpoint in advance still set, the next continue would stop there and not at the
        // warning.
        c.ReadUntil("response", "setFunctionBreakpoints");
        Json::Value filters(Json::objectValue);
        filters["filters"][0] = "warnings";
        c.Request("setExceptionBreakpoints", filters);
        // The filter gets an id in the answer as breakpoints do. The stop it causes has the plain
        // reason "pause", so this id is what ties the two together.
        const int filterId = c.ReadUntil("response", "setExceptionBreakpoints")["body"]["breakpoints"][0]["id"].asInt();
        c.Request("continue", thread);
        // The warning's text is read before the stop, so the client can show the message by the
        // time the game stands still.
        const Json::Value output = c.ReadUntil("event", "output");
        EXPECT_EQ(output["body"]["output"].asString(), "third frame\n");
        const Json::Value warned = c.ReadUntil("event", "stopped");
        EXPECT_EQ(warned["body"]["reason"].asString(), "pause");
        EXPECT_EQ(warned["body"]["hitBreakpointIds"][0].asInt(), filterId);
        c.Request("disconnect");
        c.ReadUntil("response", "disconnect");
    });
    EXPECT_TRUE(finished);
}

// "pause" while the game is already stopped is answered while it stays stopped.
TEST_F(DebugSessionThreads, PauseWhileStoppedIsAnswered)
{
    const bool finished = host.RunClient([&] {
        DapTestClient c(host.Port());
        EXPECT_TRUE(Launch(c, host.gamePath, nullptr, {5})["success"].asBool());
        EXPECT_EQ(c.ReadUntil("event", "stopped")["body"]["reason"].asString(), "breakpoint");
        Json::Value thread(Json::objectValue);
        thread["threadId"] = 0;
        c.Request("pause", thread);
        // Read before anything that could resume the game, so an answer held back until the next
        // frame would fail here.
        EXPECT_TRUE(c.ReadUntil("response", "pause")["success"].asBool());
        EXPECT_TRUE(host.connection->IsStopped());
        c.Request("disconnect");
        EXPECT_TRUE(c.ReadUntil("response", "disconnect")["success"].asBool());
    });
    EXPECT_TRUE(finished);
}

// Breakpoints that can never stop are answered unverified with the reason:
// paths are compared with "." and ".." taken out, and lines past the end or
// without code are named. Those sent before the session knows its folders
// are answered once it does, or as not ready when the client leaves first.
TEST_F(DebugSessionThreads, BreakpointsThatCanNeverStopAreUnverifiedWithTheReason)
{
    // Builds the arguments for a single breakpoint in one file. Indexing a missing member or
    // element makes jsoncpp create it, so the nested objects need no setup.
    auto request = [](const std::string& path, int line) {
        Json::Value a(Json::objectValue);
        a["source"]["path"] = path;
        a["breakpoints"][0]["line"] = line;
        return a;
    };
    const bool finished = host.RunClient([&] {
        {
            DapTestClient c(host.Port());
            c.Request("initialize");
            c.ReadUntil("response", "initialize");
            c.Request("setBreakpoints", request(kSourceFolder + "main.lua", 5));
            // Sent before the breakpoint answer is read, because with no launch that answer comes
            // only when the client leaves.
            c.Request("disconnect");
            const Json::Value early = c.ReadUntil("response", "setBreakpoints");
            EXPECT_FALSE(early["body"]["breakpoints"][0]["verified"].asBool());
            EXPECT_NE(early["body"]["breakpoints"][0]["message"].asString().find("not ready"), std::string::npos)
                << early["body"]["breakpoints"][0]["message"].asString();
        }
        DapTestClient c(host.Port());
        c.Request("initialize");
        c.ReadUntil("response", "initialize");
        c.Request("setBreakpoints", request(kSourceFolder + "main.lua", 5)); // before launch
        // Requested directly rather than through the Launch helper, so that the breakpoints are
        // sure to reach the server first.
        c.Request("launch", LaunchArgs(host.gamePath));
        const Json::Value early = c.ReadUntil("response", "setBreakpoints");
        EXPECT_TRUE(early["body"]["breakpoints"][0]["verified"].asBool())
            << early["body"]["breakpoints"][0]["message"].asString();
        // The reason is a fragment looked for in the message, and an empty one marks a breakpoint
        // that must be verified. Of the two paths with "..", one leads back into the source folder
        // and is accepted, the other ends beside it and is refused.
        const struct Case {
            std::string path;
            int line;
            const char* reason; // "" for verified
        } cases[] = {
            {kSourceFolder + "main.lua", 2, ""},
            {kSourceFolder + "main.lua", 1, "holds no code"},  // a comment
            {kSourceFolder + "main.lua", 3, "holds no code"},  // blank
            {kSourceFolder + "main.lua", 500, "is not in this file"},
            {kSourceFolder + "main.lua", 0, "is not in this file"},
            {kSourceFolder + "../dap_game/./main.lua", 5, ""},
            {kSourceFolder + "../dap_client_check.js", 1, "outside the game's source folder"},
        };
        for (const Case& k : cases) {
            c.Request("setBreakpoints", request(k.path, k.line));
            const Json::Value b = c.ReadUntil("response", "setBreakpoints")["body"]["breakpoints"][0];
            EXPECT_EQ(b["verified"].asBool(), !*k.reason) << k.path << ":" << k.line;
            // An empty string is found in any message, so for verified rows this check passes
            // whatever the message says.
            EXPECT_NE(b["message"].asString().find(k.reason), std::string::npos)
                << k.path << ":" << k.line << " " << b["message"].asString();
        }
        c.Request("disconnect");
        c.ReadUntil("response", "disconnect");
    });
    EXPECT_TRUE(finished);
}
