// Scoreboards on the device web service: a game's boards, a board's scores,
// the player's personal best, and posting scores. Every score is first
// appended to the board's pending file "/Scores/<game>/<board>.local", so
// scores made without a connection are sent later; the last board and score
// lists are cached under "/Scores/<game>/" and answer a later request that
// fails (except a 403). Game ids and board ids are checked before they
// become paths or URLs.
//
// Game thread only: requests start there and their callbacks run there
// (once per request; not at all when networking is switched off first).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Score {
    uint32_t rank;
    uint32_t value;
    char* player;
    char* boardID;
} Score;

typedef struct ScoresListEntry {
    uint32_t rank;
    uint32_t value;
    char* player;
} ScoresListEntry;

typedef struct ScoresList {
    char* boardID;
    uint32_t count;
    uint32_t lastUpdated;   // seconds since 2000-01-01
    int32_t playerIncluded; // index of the player's entry, -1 when absent
    ScoresListEntry* scores;
} ScoresList;

typedef struct BoardsListEntry {
    char* boardID;
    char* name;
} BoardsListEntry;

typedef struct BoardsList {
    uint32_t count;
    uint32_t lastUpdated;
    BoardsListEntry* boards;
} BoardsList;

// Records handed to a callback belong to the receiver (free them with the
// matching free function); error texts live only during the call.
typedef void (*ScoreCallback)(Score* score, const char* error, void* userdata);
typedef void (*ScoresListCallback)(ScoresList* list, const char* error, void* userdata);
typedef void (*BoardsListCallback)(BoardsList* list, const char* error, void* userdata);
typedef void (*ScoresUploadCallback)(int ok, const char* error);

void kova_getScoreboards(const char* bundleID, BoardsListCallback callback, void* userdata);
void vx_getKOVAScores(const char* gameID, const char* boardID, ScoresListCallback callback, void* userdata);
void vx_getKOVAPersonalBest(const char* gameID, const char* boardID, ScoreCallback callback, void* userdata);
void vx_addKOVAScore(const char* gameID, const char* boardID, uint32_t value, ScoreCallback callback,
                     void* userdata);
void vx_deleteKOVAScores(const char* bundleID);
// Sends the pending scores of one game (every game with null). 1 when an
// upload started, 0 when nothing was pending.
int  scores_uploadPending(const char* bundleID, ScoresUploadCallback callback);

void vx_freeBoardList(BoardsList* list);
void ScoresList_free(ScoresList* list);
void Score_free(Score* score);

BoardsList* kova_parseBoards(const char* text);
ScoresList* kova_parseScores(const char* text);

#ifdef __cplusplus
}
#endif
