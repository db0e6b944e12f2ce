// Launching the fixture game from a test client: the launch arguments, a
// "setBreakpoints" for main.lua, and the initialize-launch-configurationDone
// sequence up to the "process" event.
#pragma once
#include "dap_test_client.h"
#include <initializer_list>
#include <string>
#include <vector>

// The game's source folder as a client names it (with its trailing separator).
inline const std::string kSourceFolder = std::string(VX_DAP_GAME_SOURCE) + "/";

inline Json::Value LaunchArgs(const std::string& gamePath)
{
    Json::Value a(Json::objectValue);
    a["gamePath"] = gamePath;
    a["sourcePath"] = kSourceFolder;
    a["sdkPath"] = "";
    return a;
}

inline Json::Value Breakpoints(std::initializer_list<int> lines)
{
    Json::Value a(Json::objectValue);
    a["source"]["path"] = kSourceFolder + "main.lua";
    a["breakpoints"] = Json::Value(Json::arrayValue);
    for (int line : lines) {
        Json::Value b(Json::objectValue);
        b["line"] = line;
        a["breakpoints"].append(b);
    }
    return a;
}

// initialize, launch, configurationDone; returns the launch response.
inline Json::Value Launch(DapTestClient& c, const std::string& gamePath, std::vector<std::string>* order = nullptr,
                   std::initializer_list<int> lines = {})
{
    c.Request("initialize");
    c.ReadUntil("response", "initialize");
    c.Request("launch", LaunchArgs(gamePath));
    c.ReadUntil("event", "initialized");
    if (lines.size())
        c.Request("setBreakpoints", Breakpoints(lines)), c.ReadUntil("response", "setBreakpoints");
    c.Request("configurationDone");
    Json::Value launch;
    for (int i = 0; i < 4; ++i) {
        const Json::Value m = c.Read();
        if (m.isNull())
            break;
        const std::string name = m["type"].asString() == "event" ? m["event"].asString() : m["command"].asString();
        if (name == "output")
            { --i; continue; }
        if (order)
            order->push_back(m["type"].asString() + ":" + name);
        if (name == "launch") {
            launch = m;
            if (!m["success"].asBool())
                break; // no process event follows a failed launch
        }
        if (name == "process")
            break;
    }
    return launch;
}

