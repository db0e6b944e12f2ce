// JSON writer and reader, without a document tree. JSONEncoder streams text
// through a write callback, compact or tab-indented. json_decode pulls bytes
// through a read callback and reports each value, with its path, to the
// callbacks of a JSONDecoder. Games, stored files and the web services all
// see this one implementation, including its tolerance of odd input:
// integers wrap at 32 bits, floats are 32-bit, leading zeros are accepted,
// "1e+5" is refused and \u surrogate pairs are not combined.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kJSONNull = 0,
    kJSONTrue = 1,
    kJSONFalse = 2,
    kJSONInteger = 3,
    kJSONFloat = 4,
    kJSONString = 5,
    kJSONArray = 6,
    kJSONTable = 7,
} json_value_type;

typedef struct JSONValue {
    uint8_t type; // json_value_type
    union {
        int32_t intval;
        float   floatval;
        char*   stringval;
        void*   arrayval; // what onEndList returned, or null
        void*   tableval;
    } data;
} JSONValue;

// ---- writer ----

typedef void (*json_writeFunc)(void* userdata, const char* text, int length);

typedef struct JSONEncoder {
    json_writeFunc writeText;
    void* userdata;
    uint32_t pretty : 1;
    uint32_t tableStart : 1; // the next table member is its table's first
    uint32_t arrayStart : 1; // the next array member is its array's first
    uint32_t depth : 29;

    void (*startArray)(struct JSONEncoder* encoder);
    void (*addArrayMember)(struct JSONEncoder* encoder);
    void (*endArray)(struct JSONEncoder* encoder);
    void (*startTable)(struct JSONEncoder* encoder);
    void (*addTableMember)(struct JSONEncoder* encoder, const char* name, int length);
    void (*endTable)(struct JSONEncoder* encoder);
    void (*writeNull)(struct JSONEncoder* encoder);
    void (*writeFalse)(struct JSONEncoder* encoder);
    void (*writeTrue)(struct JSONEncoder* encoder);
    void (*writeInt)(struct JSONEncoder* encoder, int32_t value);
    void (*writeDouble)(struct JSONEncoder* encoder, double value);
    void (*writeString)(struct JSONEncoder* encoder, const char* text, int length);
} JSONEncoder;

// Null for a null encoder.
JSONEncoder* json_initEncoder(JSONEncoder* encoder, json_writeFunc writeText, void* userdata, int pretty);
void json_startArray(JSONEncoder* encoder);
void json_addArrayMember(JSONEncoder* encoder);
void json_endArray(JSONEncoder* encoder);
void json_startTable(JSONEncoder* encoder);
void json_addTableMember(JSONEncoder* encoder, const char* name, int length);
void json_endTable(JSONEncoder* encoder);
void json_writeNull(JSONEncoder* encoder);
void json_writeFalse(JSONEncoder* encoder);
void json_writeTrue(JSONEncoder* encoder);
void json_writeInt(JSONEncoder* encoder, int32_t value);
// "%.14g"; null beyond the range of a 32-bit float, for infinities and NaN.
void json_writeDouble(JSONEncoder* encoder, double value);
void json_writeString(JSONEncoder* encoder, const char* text, int length);
// The quoted, escaped text (embedded zero bytes included), allocated with
// vx_malloc and NUL-terminated; *outLength (when given) gets its length.
// Null when it cannot be allocated.
char* json_escapeString(const char* text, int length, int* outLength);

// ---- reader ----

typedef struct JSONDecoder JSONDecoder;

struct JSONDecoder {
    void (*onError)(JSONDecoder* decoder, const char* message, int line);
    void (*onBeginList)(JSONDecoder* decoder, const char* name, int type);
    int  (*acceptMember)(JSONDecoder* decoder, const char* key);   // 0 skips the value
    void (*onMember)(JSONDecoder* decoder, const char* key, JSONValue value);
    int  (*acceptItem)(JSONDecoder* decoder, int position);       // 0 skips the element
    void (*onItem)(JSONDecoder* decoder, int position, JSONValue value);
    void* (*onEndList)(JSONDecoder* decoder, const char* name, int type);
    void* userdata;
    int rawLists;          // non-zero: lists are delivered as their raw text
    const char* path;      // set by the decoder for the callbacks
    const char* stopText;  // a callback that sets it stops the decoding
};

// Returns the number of bytes delivered (at most capacity), 0 at the end.
typedef int (*json_readFunc)(void* userdata, uint8_t* buffer, int capacity);

// The read function and its userdata travel as one record (function first).
typedef struct JSONReader {
    json_readFunc read;
    void* userdata;
} JSONReader;

// Callbacks receive the decoder's working copy of the record; what they
// change in it is undone when the list they are in ends. 1 success, 0
// failure (after onError); *out is written on success only. A top-level
// string in *out belongs to the caller (vx_free).
int json_decode(JSONDecoder* decoder, JSONReader reader, JSONValue* out);
// The same over a NUL-terminated text.
int json_decodeString(JSONDecoder* decoder, const char* text, JSONValue* out);
void json_setDecodeResultText(JSONDecoder* decoder, const char* text);

// Lists nested deeper than this are refused ("max nesting depth 512"):
// every level costs stack.
enum { kJSONMaxDepth = 512 };

#ifdef __cplusplus
}
#endif
