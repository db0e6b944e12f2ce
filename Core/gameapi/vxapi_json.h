// The JSON table of the C game interface: a streaming writer and a reader
// that reports each value with its path to the decoder's callbacks. Plain C.
#pragma once
#include "vxapi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef VX_RUNTIME_TYPES

// Describes JSON values and the callbacks that write and read them. Writing goes through a
// JSONEncoder, set up by initEncoder, which hands its text to writeText; reading pulls bytes from
// a JSONReader or takes a string, and reports members and items to a JSONDecoder. With
// VX_RUNTIME_TYPES defined only the VXApiJSON table is declared here, so the types must already be
// known and keep the same layout.
typedef enum {
    kJSONNull = 0, kJSONTrue = 1, kJSONFalse = 2, kJSONInteger = 3, kJSONFloat = 4, kJSONString = 5,
    kJSONArray = 6, kJSONTable = 7
} json_value_type;

typedef struct JSONValue {
    // Decides which member of data may be read: 3 goes with intval, 4 with floatval, 5 with
    // stringval. Null, true and false are told by the type alone.
    uint8_t type;  // json_value_type
    union {
        int32_t intval;
        float floatval;
        char* stringval;
        void* arrayval;
        void* tableval;
    } data;
} JSONValue;

typedef void (*json_writeFunc)(void* userdata, const char* text, int length);

typedef struct JSONEncoder {
    json_writeFunc writeText;
    void* userdata;
    uint32_t pretty : 1;
    uint32_t tableStart : 1;
    uint32_t arrayStart : 1;
    // Together with the three flags this fills 32 bits: 1 + 1 + 1 + 29.
    uint32_t depth : 29;
    void (*startArray)(struct JSONEncoder* encoder);
    void (*addArrayMember)(struct JSONEncoder* encoder);
    void (*endArray)(struct JSONEncoder* encoder);
    void (*startTable)(struct JSONEncoder* encoder);
    // The name comes first, then its value through a write entry or a nested start.
    void (*addTableMember)(struct JSONEncoder* encoder, const char* name, int length);
    void (*endTable)(struct JSONEncoder* encoder);
    void (*writeNull)(struct JSONEncoder* encoder);
    void (*writeFalse)(struct JSONEncoder* encoder);
    void (*writeTrue)(struct JSONEncoder* encoder);
    void (*writeInt)(struct JSONEncoder* encoder, int32_t value);
    void (*writeDouble)(struct JSONEncoder* encoder, double value);
    void (*writeString)(struct JSONEncoder* encoder, const char* text, int length);
} JSONEncoder;

// The name is introduced first because the callbacks inside the struct take a pointer to it.
typedef struct JSONDecoder JSONDecoder;
struct JSONDecoder {
    void (*onError)(JSONDecoder* decoder, const char* message, int line);
    void (*onBeginList)(JSONDecoder* decoder, const char* name, int type);
    int (*acceptMember)(JSONDecoder* decoder, const char* key);  // 0 skips the value
    void (*onMember)(JSONDecoder* decoder, const char* key, JSONValue value);
    int (*acceptItem)(JSONDecoder* decoder, int position);       // 0 skips the element
    void (*onItem)(JSONDecoder* decoder, int position, JSONValue value);
    void* (*onEndList)(JSONDecoder* decoder, const char* name, int type);
    void* userdata;
    int rawLists;
    const char* path;
    const char* stopText;
};

// An implementation must not write more than capacity bytes into buffer.
typedef int (*json_readFunc)(void* userdata, uint8_t* buffer, int capacity);
typedef struct JSONReader {
    json_readFunc read;
    void* userdata;
} JSONReader;

#endif  // VX_RUNTIME_TYPES

typedef struct VXApiJSON {
    void (*initEncoder)(JSONEncoder* encoder, json_writeFunc write, void* userdata, int pretty);
    int (*decode)(JSONDecoder* decoder, JSONReader reader, JSONValue* outValue);
    int (*decodeString)(JSONDecoder* decoder, const char* text, JSONValue* outValue);
} VXApiJSON;

#ifdef __cplusplus
}
#endif
