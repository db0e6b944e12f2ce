// The message family of the debug adapter connection: requests from the
// editor, responses and events to it, each written as one line of JSON by its
// Payload; Decode turns a parsed value into one of them. Also the writers of
// the protocol records that replies carry. All text is UTF-8; objects are
// written with their keys in ascending byte order (jsoncpp keeps them sorted).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <json/json.h>
#include <wx/object.h>

enum DebugAdapterMessageType { DAUnset = 0, DAResponse = 1, DARequest = 2, DAEvent = 3 };

enum OutputCategory { OutputUnset = 0, Console = 1, Important = 2, Stdout = 3, Stderr = 4, Telemetry = 5 };

class DebugAdapterEncodable : public wxObject {
public:
    int64_t seq = 0; // set just before writing
    ~DebugAdapterEncodable() override = default;
    virtual std::string Payload() const = 0;
};

class DebugAdapterMessage : public DebugAdapterEncodable {
public:
    DebugAdapterMessageType type = DAUnset;
    // A request, response or event, or null (logged when the value has members
    // of the wrong type; silent for an unknown or missing "type").
    static std::unique_ptr<DebugAdapterMessage> Decode(const Json::Value& value);
};

class DebugAdapterRequest : public DebugAdapterMessage {
public:
    std::string command;
    Json::Value arguments; // null when absent
    uint32_t client = 0;   // the server's number of the connection it came on
    DebugAdapterRequest() { type = DARequest; }
    std::string Payload() const override;
};

class DebugAdapterResponse : public DebugAdapterMessage {
public:
    bool success = true;
    Json::Value body;
    std::string command;
    int64_t request_seq = -1;
    std::string message;
    uint32_t client = 0; // the request's connection: the reply goes to it or nowhere
    DebugAdapterResponse() { type = DAResponse; }
    std::string Payload() const override;
};

class DebugAdapterEvent : public DebugAdapterMessage {
public:
    std::string event;
    Json::Value body;
    DebugAdapterEvent() { type = DAEvent; }
    std::string Payload() const override;
};

class DebugAdapterOutputEvent : public DebugAdapterEncodable {
public:
    OutputCategory category = OutputUnset;
    std::string output;
    std::string Payload() const override;
};

// ---- protocol records ----
enum ChecksumAlgorithm { MD5 = 0, SHA1 = 1, SHA256 = 2, Timestamp = 3 };

struct Checksum {
    int algorithm = MD5;
    std::string checksum;
};

struct VariablePresentationHint {
    int32_t kind = 0;
    std::vector<int32_t> attributes;
    int32_t visibility = 0;
};

struct Variable {
    std::string name, value, type;
    VariablePresentationHint presentationHint;
    int32_t variablesReference = 0;
    std::string evaluateName;
};

struct SetVariableResponseBody {
    std::string value, type; // empty type: absent
    VariablePresentationHint presentationHint;
    int32_t variablesReference = 0;
};

struct EvaluateResponseBody {
    std::string result, type; // empty type: absent
    VariablePresentationHint presentationHint;
    int32_t variablesReference = 0;
    int32_t namedVariables = -1, indexedVariables = -1; // -1: absent
    std::string memoryReference;                         // empty: absent
};

Json::Value EncodeChecksum(const Checksum& checksum);
Json::Value EncodePresentationHint(const VariablePresentationHint& hint);
Json::Value EncodeVariable(const Variable& variable);
Json::Value EncodeSetVariableBody(const SetVariableResponseBody& body);
Json::Value EncodeEvaluateBody(const EvaluateResponseBody& body);

// One line of JSON, no indentation, UTF-8 as it is (not escaped).
std::string WriteJsonLine(const Json::Value& value);
