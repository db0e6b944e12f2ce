// Stand-in for evaluation until it is built in full: breakpoint conditions
// hold whenever they are set, log points write their message as it stands
// (no expressions filled in), and "evaluate", "setExpression" and
// "completions" answer that nothing can be evaluated yet.
#include "DebuggerConnection.h"
#include "DebuggerConnectionThread.h"

bool DebuggerConnection::EvaluateCondition(lua_State*, int, const std::string&, const std::string& logMessage)
{
    if (logMessage.empty())
        return true;
    SendOutput(logMessage + "\n", Console);
    return false;
}

void DebuggerConnectionThread::HandleEvaluate(std::unique_ptr<DebugAdapterRequest> request)
{
    SendResponse(Json::Value(Json::objectValue), "Expressions cannot be evaluated yet.", std::move(request));
}

void DebuggerConnectionThread::HandleSetExpression(std::unique_ptr<DebugAdapterRequest> request)
{
    SendResponse(Json::Value(Json::objectValue), "Expressions cannot be evaluated yet.", std::move(request));
}

void DebuggerConnectionThread::HandleCompletions(std::unique_ptr<DebugAdapterRequest> request)
{
    Json::Value body(Json::objectValue);
    body["targets"] = Json::Value(Json::arrayValue);
    SendResponse(std::move(body), "", std::move(request));
}
