// Shared by the score client's files: checked cache paths and the pending
// file. Game thread only.
#pragma once
#include "system/web/scores.h"

#include <stddef.h>
#include <stdint.h>

// "/Scores/<game>/<board><suffix>" (board null: "/Scores/<game>/<suffix>");
// 0 when an id is refused or the path is longer than 63 characters.
int scores_path(char* out, size_t size, const char* game, const char* board, const char* suffix);
// The running game's bundle id for the caches, or null (with a line) when
// there is none or it is not a valid id.
const char* scores_cacheGame(void);
// Makes "/Scores" and "/Scores/<game>"; 1 when the folder exists.
int scores_makeFolder(const char* game);
// A file's whole text (vx_malloc'd) and its modification time in seconds
// since 2000, or null.
char* scores_readFile(const char* path, uint32_t* modified);
void scores_writeFile(const char* path, const char* data, size_t length);
// Deletes the cached and pending files of boards the list no longer names.
void scores_pruneBoards(const char* game, const BoardsList* list);
// Appends one score to the board's pending file; 1 on success.
int  scores_appendPending(const char* game, const char* board, uint32_t value);
// Empties the board's pending file.
void scores_clearPending(const char* game, const char* board);
