// Reading of debug adapter message bodies; see the header.
#include "debugger/DebugAdapterBody.h"
#include <exception>
#include <memory>
#include <string>

namespace DebugAdapterBody {

namespace {

// The deepest nesting of arrays and objects outside strings.
int NestingDepth(const char* p, size_t length)
{
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = p[i];
        if (inString) {
            // An escape takes the next byte with it, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest)
                deepest = depth;
            // Stops at the first level past the limit, so a deeper body gives 1001, not its true
            // depth.
            if (deepest > kMaxDepth)
                return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closing brackets at depth 0 are not counted; rejecting them is left to the
            // reader.
            --depth;
        }
    }
    return deepest;
}

} // namespace

Result Parse(const char* body, size_t length, Json::Value* value)
{
    if (NestingDepth(body, length) > kMaxDepth)
        return Result::TooDeep;
    Json::CharReaderBuilder builder;
    // One more than the nesting limit, because a value inside 1000 nested arrays is itself at
    // level 1001 for the reader.
    builder["stackLimit"] = kMaxDepth + 1;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(body, body + length, value, &errors) ? Result::Read : Result::Malformed;
    } catch (const std::exception&) { // the reader's own limits
        return Result::Malformed;
    }
}

} // namespace DebugAdapterBody
