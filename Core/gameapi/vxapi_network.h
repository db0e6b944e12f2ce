// The network record of the C game interface (HTTP and TCP connections,
// status, the system games' web requests) and the scoreboards table. The
// network work happens on the network thread; every callback reaches the
// game on the game thread, before its next update. Plain C.
#pragma once
#include "vxapi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VXAccessCallback)(int allowed, void* userdata);

typedef void (*VXHTTPConnectionCallback)(HTTPConnection* connection);
typedef void (*VXHTTPHeaderCallback)(HTTPConnection* connection, const char* name, const char* value);
typedef void (*VXHTTPClosedCallback)(HTTPConnection* connection, int error);

typedef struct VXApiHTTP {
    int (*requestAccess)(const char* server, int port, int useTLS, const char* purpose, VXAccessCallback callback,
                         void* userdata);
    HTTPConnection* (*newConnection)(const char* server, int port, int useTLS);
    HTTPConnection* (*retain)(HTTPConnection* connection);
    void (*release)(HTTPConnection* connection);
    void (*setConnectTimeout)(HTTPConnection* connection, int ms);
    void (*setKeepAlive)(HTTPConnection* connection, int keepAlive);
    void (*setByteRange)(HTTPConnection* connection, int start, int end);
    void (*setUserdata)(HTTPConnection* connection, void* userdata);
    void* (*getUserdata)(HTTPConnection* connection);
    int (*get)(HTTPConnection* connection, const char* path, const char* headers, size_t headerLength);
    int (*post)(HTTPConnection* connection, const char* path, const char* headers, size_t headerLength,
                const char* body, size_t bodyLength);
    int (*query)(HTTPConnection* connection, const char* method, const char* path, const char* headers,
                 size_t headerLength, const char* body, size_t bodyLength);
    int (*getError)(HTTPConnection* connection);
    void (*getProgress)(HTTPConnection* connection, int* outRead, int* outTotal);
    int (*getResponseStatus)(HTTPConnection* connection);
    size_t (*getBytesAvailable)(HTTPConnection* connection);
    void (*setReadTimeout)(HTTPConnection* connection, int ms);
    void (*setReadBufferSize)(HTTPConnection* connection, int bytes);
    int (*read)(HTTPConnection* connection, void* buffer, unsigned int length);
    void (*close)(HTTPConnection* connection);
    void (*setHeaderReceivedCallback)(HTTPConnection* connection, VXHTTPHeaderCallback callback);
    void (*setHeadersReadCallback)(HTTPConnection* connection, VXHTTPConnectionCallback callback);
    void (*setRequestCallback)(HTTPConnection* connection, VXHTTPConnectionCallback callback);
    void (*setRequestCompleteCallback)(HTTPConnection* connection, VXHTTPConnectionCallback callback);
    void (*setConnectionClosedCallback)(HTTPConnection* connection, VXHTTPClosedCallback callback);
} VXApiHTTP;

typedef void (*VXTCPOpenCallback)(TCPConnection* connection, int error, void* userdata);
typedef void (*VXTCPClosedCallback)(TCPConnection* connection, int error);

typedef struct VXApiTCP {
    int (*requestAccess)(const char* server, int port, int useTLS, const char* purpose, VXAccessCallback callback,
                         void* userdata);
    TCPConnection* (*newConnection)(const char* server, int port, int useTLS);
    TCPConnection* (*retain)(TCPConnection* connection);
    void (*release)(TCPConnection* connection);
    int (*getError)(TCPConnection* connection);
    void (*setConnectTimeout)(TCPConnection* connection, int ms);
    void (*setUserdata)(TCPConnection* connection, void* userdata);
    void* (*getUserdata)(TCPConnection* connection);
    int (*open)(TCPConnection* connection, VXTCPOpenCallback callback, void* userdata);
    int (*close)(TCPConnection* connection);
    void (*setConnectionClosedCallback)(TCPConnection* connection, VXTCPClosedCallback callback);
    void (*setReadTimeout)(TCPConnection* connection, int ms);
    void (*setReadBufferSize)(TCPConnection* connection, int bytes);
    size_t (*getBytesAvailable)(TCPConnection* connection);
    int (*read)(TCPConnection* connection, void* buffer, size_t length);
    int (*write)(TCPConnection* connection, const void* buffer, size_t length);
    size_t (*getSentBytesPending)(TCPConnection* connection);
} VXApiTCP;

// System games only: web requests to the device's services, one at a time.
// systemGet and systemPost answer on the game thread with the HTTP status
// (or a negative network code), the body (valid during the call) and its
// length twice. systemGetToFile calls its callbacks on the network thread:
// dataReceived fills the request body (bytes written into buffer),
// progress gets each part of the response (nonzero goes on, 0 aborts),
// requestComplete the HTTP status. The entries return 0 when the request
// was queued, else a positive code.
typedef void (*VXSystemWebCallback)(int status, const char* data, int length, int length2, void* userdata);
typedef struct VXSystemWebFileCallbacks {
    int (*dataReceived)(uint8_t* buffer, int capacity, int offset, void* userdata);
    int (*progress)(int status, const uint8_t* data, int length, int contentLength, void* userdata);
    void (*requestComplete)(int status, void* userdata);
    void (*headerReceived)(const char* name, const char* value, void* userdata);
} VXSystemWebFileCallbacks;

typedef struct VXApiNetwork {
    const VXApiHTTP* http;
    const VXApiTCP* tcp;
    int (*getStatus)(void);  // 0 not connected, 1 connected, 2 not available
    void (*setEnabled)(int flag, void (*callback)(int error));
    int (*systemGet)(const char* host, const char* path, const char* headers, int headerLength,
                     VXSystemWebCallback callback, void* userdata);
    int (*systemGetToFile)(const char* host, const char* path, const VXSystemWebFileCallbacks* callbacks,
                           void* userdata);
    int (*systemPost)(const char* host, const char* path, const char* headers, int headerLength, const char* body,
                      int bodyLength, VXSystemWebCallback callback, void* userdata);
} VXApiNetwork;

// Scores: the web service's records, freed with the matching free entry.
typedef struct VXScore {
    uint32_t rank;
    uint32_t value;
    char* player;
    char* boardID;
} VXScore;
// Games built for SDK version 30100 find these entries 24 bytes apart (the
// last 8 bytes zero); all others 16 bytes apart, as declared.
typedef struct VXScoresListEntry {
    uint32_t rank;
    uint32_t value;
    char* player;
} VXScoresListEntry;
typedef struct VXScoresList {
    char* boardID;
    uint32_t count;
    uint32_t lastUpdated;    // seconds since 2000-01-01
    int32_t playerIncluded;  // index of the player's entry, -1 when absent
    VXScoresListEntry* scores;
} VXScoresList;
typedef struct VXBoardsListEntry {
    char* boardID;
    char* name;
} VXBoardsListEntry;
typedef struct VXBoardsList {
    uint32_t count;
    uint32_t lastUpdated;
    VXBoardsListEntry* boards;
} VXBoardsList;
// The error text lives only during the call.
typedef void (*VXScoreCallback)(VXScore* score, const char* error);
typedef void (*VXScoresCallback)(VXScoresList* scores, const char* error);
typedef void (*VXBoardsListCallback)(VXBoardsList* boards, const char* error);

typedef struct VXApiScoreboards {
    int (*addScore)(const char* boardID, uint32_t value, VXScoreCallback callback);
    int (*getPersonalBest)(const char* boardID, VXScoreCallback callback);
    void (*freeScore)(VXScore* score);
    int (*getScoreboards)(VXBoardsListCallback callback);
    void (*freeBoardList)(VXBoardsList* boards);
    int (*getScores)(const char* boardID, VXScoresCallback callback);
    void (*freeScoresList)(VXScoresList* scores);
} VXApiScoreboards;

#ifdef __cplusplus
}
#endif
