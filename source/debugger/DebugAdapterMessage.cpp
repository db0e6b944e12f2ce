// Decoding and writing of debug adapter messages and protocol records.
// Member reads go through jsoncpp's conversions, which throw on a member of the
// wrong type: such a message is reported and dropped, never half-handled.
#include "debugger/DebugAdapterMessage.h"
#include "RuntimeSeam.h"
#include <wx/log.h>

// An empty indentation string makes jsoncpp put the whole value on one line with no line break at
// the end, so framing can count the returned bytes as the body.
std::string WriteJsonLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Reads through a const value, where a missing member yields a shared null instead of being
// inserted. Null converts to "", 0 or false, so absent members don't fail; a member that cannot be
// converted throws, and the half-filled object is freed on the way to the null result.
std::unique_ptr<DebugAdapterMessage> DebugAdapterMessage::Decode(const Json::Value& value)
{
    try {
        // Inside the try because a value that is neither an object nor null, such as an array,
        // already throws at this lookup.
        const std::string type = value["type"].asString();
        if (type == "request") {
            auto request = std::make_unique<DebugAdapterRequest>();
            request->command = value["command"].asString();
            request->arguments = value["arguments"];
            // Only requests take their seq from the input; decoded responses and events keep 0.
            request->seq = value["seq"].asInt64();
            return request;
        }
        if (type == "response") {
            auto response = std::make_unique<DebugAdapterResponse>();
            response->request_seq = value["request_seq"].asInt64();
            response->command = value["command"].asString();
            // An absent "success" reads as false here, replacing the member's default of true;
            // likewise an absent "request_seq" becomes 0, not -1.
            response->success = value["success"].asBool();
            response->message = value["message"].asString();
            response->body = value["body"];
            return response;
        }
        if (type == "event") {
            auto event = std::make_unique<DebugAdapterEvent>();
            event->event = value["event"].asString();
            event->body = value["body"];
            return event;
        }
    } catch (const Json::Exception& e) {
        platform_logError("Debugger: unexpected error: %s", e.what());
    }
    return nullptr;
}

// Unset arguments are written as null rather than left out. The client number is not part of the
// output.
std::string DebugAdapterRequest::Payload() const
{
    Json::Value v(Json::objectValue);
    v["arguments"] = arguments;
    v["command"] = command;
    v["seq"] = Json::Int64(seq);
    v["type"] = "request";
    return WriteJsonLine(v);
}

std::string DebugAdapterResponse::Payload() const
{
    Json::Value v(Json::objectValue);
    v["body"] = body;
    v["command"] = command;
    v["message"] = message;
    // Ties the reply to its request; seq below is this message's own number.
    v["request_seq"] = Json::Int64(request_seq);
    v["seq"] = Json::Int64(seq);
    v["success"] = success;
    v["type"] = "response";
    return WriteJsonLine(v);
}

std::string DebugAdapterEvent::Payload() const
{
    Json::Value v(Json::objectValue);
    v["body"] = body;
    v["event"] = event;
    v["seq"] = Json::Int64(seq);
    v["type"] = "event";
    return WriteJsonLine(v);
}

// Writes the event envelope itself, since this class derives from DebugAdapterEncodable and has no
// event or body members to fill.
std::string DebugAdapterOutputEvent::Payload() const
{
    static const char* const names[] = {nullptr, "console", "important", "stdout", "stderr", "telemetry"};
    // The range test comes first so that a stray code never indexes the table; OutputUnset and
    // out-of-range codes both end as "console".
    const char* name = category >= Console && category <= Telemetry ? names[category] : nullptr;
    if (!name) {
        wxLogMessage("Debugger: Output Event category not set...");
        name = "console";
    }
    Json::Value v(Json::objectValue);
    v["body"]["category"] = name;
    v["body"]["output"] = output;
    v["event"] = "output";
    v["seq"] = Json::Int64(seq);
    v["type"] = "event";
    return WriteJsonLine(v);
}

Json::Value EncodeChecksum(const Checksum& checksum)
{
    static const char* const names[] = {"MD5", "SHA1", "SHA256", "timestamp"};
    Json::Value v(Json::objectValue);
    // A code outside the table drops the key but keeps the checksum: 2 gives "SHA256", 4 gives no
    // "algorithm".
    if (checksum.algorithm >= 0 && checksum.algorithm <= 3)
        v["algorithm"] = names[checksum.algorithm];
    v["checksum"] = checksum.checksum;
    return v;
}

Json::Value EncodePresentationHint(const VariablePresentationHint& hint)
{
    // Index = code; null entries (and codes past the end) write nothing.
    static const char* const kinds[] = {nullptr,     "property",   "method", "class",   "data",
                                        "event",     "baseClass",  "innerClass", "interface", nullptr,
                                        "virtual",   "dataBreakpoint"};
    static const char* const attributes[] = {nullptr,     "static",          "constant",       "readOnly", "rawString",
                                             "hasObjectId", "canHaveObjectId", "hasSideEffects", "hasDataBreakpoint"};
    static const char* const visibilities[] = {nullptr, "public", "private", "protected", "internal", "final"};
    Json::Value v(Json::objectValue);
    // The bounds here and below are the tables' last indexes written out, so a new name needs its
    // bound raised too. Codes 0 and 9 pass the range but hit null entries.
    if (hint.kind >= 0 && hint.kind <= 11 && kinds[hint.kind])
        v["kind"] = kinds[hint.kind];
    Json::Value list(Json::arrayValue);
    // Unknown codes are skipped one by one, keeping order and repeats: {1, 9, 3} gives ["static",
    // "readOnly"].
    for (int32_t code : hint.attributes)
        if (code >= 1 && code <= 8)
            list.append(attributes[code]);
    if (!list.empty())
        v["attributes"] = list;
    if (hint.visibility >= 1 && hint.visibility <= 5)
        v["visibility"] = visibilities[hint.visibility];
    v["lazy"] = false;
    return v;
}

// Unlike the two body writers below, this writes every member, even an empty type.
Json::Value EncodeVariable(const Variable& variable)
{
    Json::Value v(Json::objectValue);
    v["name"] = variable.name;
    v["value"] = variable.value;
    v["type"] = variable.type;
    v["presentationHint"] = EncodePresentationHint(variable.presentationHint);
    v["evaluateName"] = variable.evaluateName;
    v["variablesReference"] = variable.variablesReference;
    return v;
}

Json::Value EncodeSetVariableBody(const SetVariableResponseBody& body)
{
    Json::Value v(Json::objectValue);
    v["value"] = body.value;
    if (!body.type.empty())
        v["type"] = body.type;
    v["presentationHint"] = EncodePresentationHint(body.presentationHint);
    // Zero or a negative reference is left out here, whereas EncodeEvaluateBody always writes its
    // reference.
    if (body.variablesReference > 0)
        v["variablesReference"] = body.variablesReference;
    return v;
}

Json::Value EncodeEvaluateBody(const EvaluateResponseBody& body)
{
    Json::Value v(Json::objectValue);
    v["result"] = body.result;
    if (!body.type.empty())
        v["type"] = body.type;
    v["presentationHint"] = EncodePresentationHint(body.presentationHint);
    v["variablesReference"] = body.variablesReference;
    // Zero is a real count and is written; only negative values count as absent.
    if (body.namedVariables >= 0)
        v["namedVariables"] = body.namedVariables;
    if (body.indexedVariables >= 0)
        v["indexedVariables"] = body.indexedVariables;
    if (!body.memoryReference.empty())
        v["memoryReference"] = body.memoryReference;
    return v;
}
