// The score client's files under "/Scores": the cached board and score
// lists, the pending scores of a board, and the answers' parsers. Every
// name is checked before it becomes a path; paths of more than 63
// characters are not used.
#include "system/web/scores_internal.h"
#include "system/web/kova_client.h"
#include "system/system_files.h"
#include "system/system.h"
#include "foundation/allocator.h"
#include "foundation/datetime.h"
#include "foundation/file.h"
#include "foundation/file_backend.h"
#include "foundation/platform.h"

#include <stdio.h>
#include <string.h>

namespace {
char* copy(const char* s) { return s ? vx_strdup(s) : nullptr; }

// The count is also the capacity: growing to want makes every index below want usable. New entries
// are zeroed, so text not yet parsed is a null pointer. When memory runs out, the old array and
// count stay as they were.
bool grow(void** items, uint32_t* count, size_t size, uint32_t want)
{
    if (want <= *count) return true;
    void* p = vx_realloc(*items, size * want);
    if (p == nullptr) return false;
    memset((char*)p + size * *count, 0, size * (want - *count));
    *items = p;
    *count = want;
    return true;
}

// The walker calls this for each value and a record's fields arrive one by one, so the array index
// finds the entry they share. With an empty list, index 2 grows it to 3 entries. Values at another
// depth, outside an array or of another type are passed over.
void boardValue(KovaJSONWalker* w, const char* key, int type, JSONValue value)
{
    BoardsList* list = (BoardsList*)w->result;
    int index = kova_walkerArrayIndex(w);
    if (w->depth != 2 || index < 0 || key == nullptr || type != kJSONString) return;
    if (!grow((void**)&list->boards, &list->count, sizeof(BoardsListEntry), (uint32_t)index + 1)) return;
    BoardsListEntry* e = &list->boards[index];
    char** slot = strcmp(key, "board_id") == 0 ? &e->boardID : strcmp(key, "name") == 0 ? &e->name : nullptr;
    if (slot == nullptr) return;
    // A key repeated within one record replaces the earlier text, which would leak without this
    // free.
    vx_free(*slot);
    *slot = copy(value.data.stringval);
}

// Works like boardValue, but the type must match too: a rank sent as a string is ignored and the
// entry keeps 0.
void scoreValue(KovaJSONWalker* w, const char* key, int type, JSONValue value)
{
    ScoresList* list = (ScoresList*)w->result;
    int index = kova_walkerArrayIndex(w);
    if (w->depth != 2 || index < 0 || key == nullptr) return;
    if (!grow((void**)&list->scores, &list->count, sizeof(ScoresListEntry), (uint32_t)index + 1)) return;
    ScoresListEntry* e = &list->scores[index];
    if (type == kJSONInteger && strcmp(key, "rank") == 0) e->rank = (uint32_t)value.data.intval;
    else if (type == kJSONInteger && strcmp(key, "value") == 0) e->value = (uint32_t)value.data.intval;
    else if (type == kJSONString && strcmp(key, "player") == 0) {
        vx_free(e->player);
        e->player = copy(value.data.stringval);
    }
}
}  // namespace

// ---- parsers ----

BoardsList* kova_parseBoards(const char* text)
{
    BoardsList* list = (BoardsList*)vx_calloc(1, sizeof(BoardsList));
    if (list == nullptr) return nullptr;
    KovaJSONWalker w = {};
    w.onValue = boardValue;
    w.result = list;
    kova_walkJSON(text, &w);
    if (w.errorText) {
        printf("KOVA Error for endpoint \"%s\": %s\n", "/boards/", w.errorText);
        vx_freeBoardList(list);
        list = nullptr;
    }
    kova_freeWalker(&w);
    return list;
}

ScoresList* kova_parseScores(const char* text)
{
    ScoresList* list = (ScoresList*)vx_calloc(1, sizeof(ScoresList));
    if (list == nullptr) return nullptr;
    // Zero would mean that the player is the first entry, so absence needs its own value. The
    // board id and update time stay zero here; the answer's values fill only the entries.
    list->playerIncluded = -1;
    KovaJSONWalker w = {};
    w.onValue = scoreValue;
    w.result = list;
    kova_walkJSON(text, &w);
    if (w.errorText) printf("KOVA Error listing scores: %s", w.errorText);
    kova_freeWalker(&w);
    return list;
}

// ---- frees ----

void vx_freeBoardList(BoardsList* list)
{
    if (list == nullptr) {
        platform_reportNullArgument("vx_freeBoardList", "boardList");
        return;
    }
    for (uint32_t i = 0; i < list->count; ++i) {
        vx_free(list->boards[i].boardID);
        vx_free(list->boards[i].name);
    }
    vx_free(list->boards);
    vx_free(list);
}

void ScoresList_free(ScoresList* list)
{
    if (list == nullptr) return;
    for (uint32_t i = 0; i < list->count; ++i) vx_free(list->scores[i].player);
    vx_free(list->scores);
    vx_free(list->boardID);
    vx_free(list);
}

void Score_free(Score* score)
{
    if (score == nullptr) return;
    vx_free(score->player);
    vx_free(score->boardID);
    vx_free(score);
}

// ---- paths and files ----

int scores_path(char* out, size_t size, const char* game, const char* board, const char* suffix)
{
    // Both ids are checked before any text is built, so a refused id leaves out untouched.
    if (!kova_isValidBundleID(game)) return 0;
    if (board && !kova_isValidBoardID(board, strlen(board))) return 0;
    int n = board ? snprintf(out, size, "/Scores/%s/%s%s", game, board, suffix)
                  : snprintf(out, size, "/Scores/%s/%s", game, suffix);
    // snprintf returns the length the whole text needs, so n >= size means it was cut.
    // "/Scores/com.a.b/top.local" gives 25 and passes. The limit of 63 holds even when the
    // caller's buffer is larger.
    return n > 0 && (size_t)n < size && n <= 63;
}

const char* scores_cacheGame(void)
{
    const char* id = vx_getCurrentBundleID();
    if (id == nullptr || id[0] == '\0') {
        printf("Game has no bundle id\n");
        return nullptr;
    }
    return kova_isValidBundleID(id) ? id : nullptr;
}

int scores_makeFolder(const char* game)
{
    char path[64];
    if (!scores_path(path, sizeof path, game, nullptr, "")) return 0;
    SystemAccess scope;
    // The parent must come first. Its result is ignored: it usually exists already, and a real
    // failure shows in the next step.
    vx_fileMkdirRaw("/Scores");
    FileStat st;
    const FileBackend* b = vx_fileGetBackend();
    // Making a folder that already exists fails, so stat decides then; a plain file of that name
    // still gives 0.
    return (vx_fileMkdirRaw(path) == 0 || (b && b->stat(path, &st) == 0 && st.isdir)) ? 1 : 0;
}

char* scores_readFile(const char* path, uint32_t* modified)
{
    SystemAccess scope;
    const FileBackend* b = vx_fileGetBackend();
    FileStat st;
    // Files above 16777216 bytes (1 << 24) are refused before memory is taken for them.
    if (b == nullptr || b->stat(path, &st) != 0 || st.isdir || st.size > (1 << 24)) return nullptr;
    FileHandle* f = vx_fileOpen(path, kFileReadData | kFileRaw);
    if (f == nullptr) return nullptr;
    char* text = (char*)vx_malloc((size_t)st.size + 1);
    // A failed allocation becomes -1, so it shares the cleanup of a failed read and the handle is
    // closed either way.
    int n = text ? vx_fileRead(f, text, (unsigned)st.size) : -1;
    vx_fileClose(f);
    if (n < 0) {
        vx_free(text);
        return nullptr;
    }
    text[n] = '\0';
    if (modified)
        *modified = vx_dateFieldsToEpoch(st.m_year, st.m_month, st.m_day, st.m_hour, st.m_minute, st.m_second, 0, 0)
                        .seconds;
    return text;
}

void scores_writeFile(const char* path, const char* data, size_t length)
{
    system_replaceFile(path, data, (int)length, 0);
}

// Pending scores go along with the cached lists. An empty list therefore removes each file with a
// suffix except boards.json.
void scores_pruneBoards(const char* game, const BoardsList* list)
{
    char folder[64];
    if (!scores_path(folder, sizeof folder, game, nullptr, "")) return;
    SystemAccess scope;
    void* dir = vx_fileOpenScoresDir(game);
    if (dir == nullptr) return;
    char name[256];
    FileStat st;
    PointerArray doomed;
    PointerArray_init(&doomed, 4);
    // Names are gathered first and deleted after the directory is closed, so the listing does not
    // change while it is being read.
    while (vx_fileReadDir(dir, name, sizeof name, &st, 1) > 0) {
        const char* dot = name[0] ? strchr(name + 1, '.') : nullptr;
        if (st.isdir || dot == nullptr || strcmp(name, "boards.json") == 0) continue;
        // The part before the first dot is compared, 3 characters for "top.local". A listed id
        // need only begin with it, so that file also stays while "top10" is listed.
        size_t n = (size_t)(dot - name);
        bool named = false;
        for (uint32_t i = 0; i < list->count && !named; ++i) {
            const char* id = list->boards[i].boardID;
            named = id && strlen(id) >= n && strncmp(id, name, n) == 0;
        }
        if (!named) PointerArray_push(&doomed, vx_strdup(name));
    }
    vx_fileCloseDir(dir);
    while (doomed.count > 0) {
        char* file = (char*)PointerArray_pop(&doomed);
        // Fits the longest case: 63 characters of folder, 255 of name and the terminator make 319.
        char path[320];
        snprintf(path, sizeof path, "%s%s", folder, file ? file : "");
        if (file) vx_fileDelete(path, kFileDeleteRaw);
        vx_free(file);
    }
    PointerArray_deinit(&doomed);
}

int scores_appendPending(const char* game, const char* board, uint32_t value)
{
    char path[64];
    if (!scores_path(path, sizeof path, game, board, ".local")) return 0;
    SystemAccess scope;
    // This mode keeps the scores already stored; the write-only open below is the fallback when it
    // fails.
    FileHandle* f = vx_fileOpen(path, kFileReadBundle | kFileWrite | kFileRaw);
    if (f == nullptr) f = vx_fileOpen(path, kFileWrite | kFileRaw);
    if (f == nullptr) return 0;
    char first = 0;
    vx_fileSeek(f, 0, SEEK_END);
    int size = vx_fileTell(f);
    vx_fileSeek(f, 0, SEEK_SET);
    bool ok = true;
    // A stored array ends in "\n]", and those two bytes are overwritten by the separator. In a
    // file of 40 bytes, ",\n" goes to offset 38 and the new object starts at 40. Empty or foreign
    // content is replaced by a new array.
    if (size >= 2 && vx_fileRead(f, &first, 1) == 1 && first == '[') {
        ok = vx_fileSeek(f, size - 2, SEEK_SET) == 0 && vx_fileWrite(f, ",\n", 2) == 2;
    } else {
        ok = vx_fileTruncate(f, 0) == 0 && vx_fileSeek(f, 0, SEEK_SET) == 0 && vx_fileWrite(f, "[\n", 2) == 2;
    }
    uint32_t now = 0, micro = 0;
    platform_getSecondsSinceEpoch(&now, &micro);
    // Two ten-digit numbers make 42 characters, so the text cannot be cut. It closes the array
    // again, leaving the file complete after each append.
    char object[64];
    int n = snprintf(object, sizeof object, "{\"value\":%u,\"posted\":%u}\n]", value, now);
    ok = ok && vx_fileWrite(f, object, (unsigned)n) == n;
    // The close stands first so that it runs even after a failed write; its own failure also
    // counts.
    ok = vx_fileClose(f) == 0 && ok;
    return ok ? 1 : 0;
}

void scores_clearPending(const char* game, const char* board)
{
    char path[64];
    if (!scores_path(path, sizeof path, game, board, ".local")) return;
    SystemAccess scope;
    // Opening for writing alone empties the file, which stays in place with 0 bytes. The next
    // append then begins a new array.
    if (FileHandle* f = vx_fileOpen(path, kFileWrite | kFileRaw)) vx_fileClose(f);
}
