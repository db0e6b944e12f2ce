// The JSON reading of a debug adapter message body. Nesting is limited before
// the reader sees the text, so a hostile body can neither exhaust the stack
// nor make the reader throw; a body that does not read is reported, never
// half-handled.
#pragma once
#include <cstddef>
#include <json/json.h>

namespace DebugAdapterBody {

constexpr int kMaxDepth = 1000;

enum class Result {
    Read,      // value holds the body
    Malformed, // not JSON
    TooDeep,   // arrays and objects nested more than kMaxDepth deep
};

Result Parse(const char* body, size_t length, Json::Value* value);

} // namespace DebugAdapterBody
