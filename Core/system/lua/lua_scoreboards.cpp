// vantorix.scoreboards: the running game's boards on the web service. Each
// of the four functions keeps one pending callback; a call while its
// request is pending does nothing. Answers are copied to host memory and
// delivered on the game loop as (result table, data or nil).
#include <stdlib.h>
#include <string.h>

#include "luahost/lua_class.h"
#include "system/web/kova_client.h"
#include "system/lua/lua_system_api.h"
#include "system/lua/lua_system_async.h"
#include "system/web/scores.h"
#include "system/system.h"

#include "lauxlib.h"
#include "lua.h"

namespace {

// Each Lua function gets a ticket from begin, which ties the script's callback to the slot of its
// Kind, and starts a web request that carries the ticket as its opaque pointer. The done handler
// copies the service's record into an Answer, frees the record and hands the Answer on with two
// functions: push, which turns it into Lua values, and freeAnswer, which disposes of it. A bad
// board id or a negative score takes the same route without a request, so the script hears of it
// through its callback. system_registerScoreboardsAPI resets the four slots before scripts can use
// them.
enum Kind { kAdd, kBest, kBoards, kScores };

// Scores fill rank, value and player; boards fill player, with the id, and name. Fields not filled
// stay zero or null from calloc.
struct Entry {
    uint32_t rank, value;
    char* player;  // or the board id
    char* name;
};

// One answer in host memory: an error text, or a record copied out.
struct Answer {
    Kind kind;
    char* error;
    // Tells an answer without a record from one with an error: the service can report neither, and
    // push then supplies a message for kAdd and kBest.
    bool hasRecord;
    uint32_t lastUpdated;
    char* boardID;  // a score's
    uint32_t count;
    Entry* entries;
};

char* copy(const char* s) { return s ? strdup(s) : nullptr; }

// Accepts null, which newAnswer returns when memory runs out, and answers only partly filled,
// since their unset pointers are null.
void freeAnswer(void* data)
{
    Answer* a = (Answer*)data;
    if (a == nullptr) return;
    for (uint32_t i = 0; i < a->count; ++i) {
        free(a->entries[i].player);
        free(a->entries[i].name);
    }
    free(a->entries);
    free(a->boardID);
    free(a->error);
    free(a);
}

Answer* newAnswer(Kind kind, const char* error, uint32_t count)
{
    Answer* a = (Answer*)calloc(1, sizeof(Answer));
    if (a == nullptr) return nullptr;
    a->kind = kind;
    a->error = copy(error);
    a->entries = count ? (Entry*)calloc(count, sizeof(Entry)) : nullptr;
    // count drops to 0 when the entries could not be allocated, so loops bounded by it do not
    // touch a null array.
    a->count = a->entries ? count : 0;
    return a;
}

void pushResult(lua_State* L, const char* error)
{
    lua_createtable(L, 0, 2);
    lua_pushstring(L, error ? "ERROR" : "OK");
    lua_setfield(L, -2, "code");
    if (error) {
        lua_pushstring(L, error);
        lua_setfield(L, -2, "message");
    }
}

void setText(lua_State* L, const char* field, const char* text)
{
    // A null text leaves the field out, so the script reads nil.
    if (text == nullptr) return;
    lua_pushstring(L, text);
    lua_setfield(L, -2, field);
}

void setInt(lua_State* L, const char* field, lua_Integer v)
{
    lua_pushinteger(L, v);
    lua_setfield(L, -2, field);
}

int push(lua_State* L, void* data)
{
    Answer* a = (Answer*)data;
    // Even a failed allocation reaches the script, as an error result with nil data. The checks
    // run from no answer, to an error, to a missing record, and only then is the data read.
    if (a == nullptr) {
        pushResult(L, "Out of memory");
        lua_pushnil(L);
        return 2;
    }
    if (a->error) {
        pushResult(L, a->error);
        lua_pushnil(L);
        return 2;
    }
    if ((a->kind == kAdd || a->kind == kBest) && !a->hasRecord) {
        pushResult(L, a->kind == kAdd ? "Error adding score" : "No personal best");
        lua_pushnil(L);
        return 2;
    }
    pushResult(L, nullptr);
    if (a->kind == kAdd || a->kind == kBest) {
        lua_createtable(L, 0, 4);
        // hasRecord is set for these two kinds only when count is 1, so entries[0] exists here.
        setInt(L, "rank", (lua_Integer)a->entries[0].rank);
        setInt(L, "value", (lua_Integer)a->entries[0].value);
        setText(L, "player", a->entries[0].player);
        setText(L, "boardid", a->boardID);
        return 2;
    }
    lua_createtable(L, 0, 2);
    if (a->hasRecord) setInt(L, "lastUpdated", (lua_Integer)a->lastUpdated);
    lua_createtable(L, (int)a->count, 0);
    for (uint32_t i = 0; i < a->count; ++i) {
        const Entry& e = a->entries[i];
        lua_createtable(L, 0, 3);
        if (a->kind == kBoards) {
            setText(L, "boardID", e.player);
            setText(L, "name", e.name);
        } else {
            setInt(L, "rank", (lua_Integer)e.rank);
            setInt(L, "value", (lua_Integer)e.value);
            setText(L, "player", e.player);
        }
        // Entry 0 goes to Lua index 1, keeping the service's order.
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    lua_setfield(L, -2, a->kind == kBoards ? "boards" : "scores");
    return 2;
}

int slotOf(Kind k)
{
    switch (k) {
    case kAdd: return kSlotAddScore;
    case kBest: return kSlotPersonalBest;
    case kBoards: return kSlotScoreboards;
    default: return kSlotScores;
    }
}

void deliver(Kind kind, void* ticket, Answer* a)
{
    // The ticket travels by value inside the pointer and is cast back here; it is not an address.
    luaAsync_deliver(slotOf(kind), (uint32_t)(uintptr_t)ticket, push, freeAnswer, a, false);
}

void scoreDone(Kind kind, Score* score, const char* error, void* ticket)
{
    Answer* a = newAnswer(kind, error, score && !error ? 1 : 0);
    // The count test covers a failed allocation of the single entry; hasRecord then stays false.
    if (a && score && !error && a->count == 1) {
        a->hasRecord = true;
        a->entries[0].rank = score->rank;
        a->entries[0].value = score->value;
        a->entries[0].player = copy(score->player);
        a->boardID = copy(score->boardID);
    }
    // Released after the strings have been copied, so the Answer keeps no pointer into the
    // service's record.
    Score_free(score);
    deliver(kind, ticket, a);
}

void addDone(Score* score, const char* error, void* ticket) { scoreDone(kAdd, score, error, ticket); }
void bestDone(Score* score, const char* error, void* ticket) { scoreDone(kBest, score, error, ticket); }

void boardsDone(BoardsList* list, const char* error, void* ticket)
{
    Answer* a = newAnswer(kBoards, error, list && !error ? list->count : 0);
    if (a && list && !error) {
        a->hasRecord = true;
        a->lastUpdated = list->lastUpdated;
        // Bounded by the Answer's count, which is 0 if its array could not be allocated, and not
        // by the list's own.
        for (uint32_t i = 0; i < a->count; ++i) {
            a->entries[i].player = copy(list->boards[i].boardID);
            a->entries[i].name = copy(list->boards[i].name);
        }
    }
    if (list) vx_freeBoardList(list);
    deliver(kBoards, ticket, a);
}

void scoresDone(ScoresList* list, const char* error, void* ticket)
{
    Answer* a = newAnswer(kScores, error, list && !error ? list->count : 0);
    if (a && list && !error) {
        a->hasRecord = true;
        a->lastUpdated = list->lastUpdated;
        for (uint32_t i = 0; i < a->count; ++i) {
            a->entries[i].rank = list->scores[i].rank;
            a->entries[i].value = list->scores[i].value;
            a->entries[i].player = copy(list->scores[i].player);
        }
    }
    ScoresList_free(list);
    deliver(kScores, ticket, a);
}

// The callback is the last argument; 0 (no request) while one is pending.
uint32_t begin(lua_State* L, Kind kind)
{
    int slot = slotOf(kind);
    if (luaAsync_isPending(slot)) return 0;
    int last = lua_gettop(L);
    // 0 is not a valid stack index, so it can stand for a call without a callback.
    return luaAsync_start(L, slot, last > 0 && lua_isfunction(L, last) ? last : 0);
}

// The board id argument; null after queueing the refusal when it cannot
// name a board.
const char* boardArgument(lua_State* L, Kind kind, uint32_t ticket)
{
    // The length goes to the validity check along with the text, so a zero byte inside the string
    // does not hide what follows it. The pointer stays valid while argument 1 is on the stack.
    size_t length = 0;
    const char* board = lua_tolstring(L, 1, &length);
    if (kova_isValidBoardID(board, length)) return board;
    deliver(kind, (void*)(uintptr_t)ticket, newAnswer(kind, "Invalid board id", 0));
    return nullptr;
}

const char* game(void)
{
    const char* id = vx_getCurrentBundleID();
    return id ? id : "";
}

int addScore(lua_State* L)
{
    // Wrong argument types raise an error before begin runs, so they cannot leave the slot pending
    // without a request.
    luaL_checkstring(L, 1);
    lua_Integer value = luaL_checkinteger(L, 2);
    if (luaAsync_isPending(kSlotAddScore)) return 0;
    uint32_t ticket = begin(L, kAdd);
    // Refused before the cast to uint32_t below, which would turn -1 into 4294967295.
    if (value < 0) {
        deliver(kAdd, (void*)(uintptr_t)ticket, newAnswer(kAdd, "negative scores not allowed", 0));
        return 0;
    }
    if (const char* board = boardArgument(L, kAdd, ticket))
        vx_addKOVAScore(game(), board, (uint32_t)value, addDone, (void*)(uintptr_t)ticket);
    return 0;
}

int getPersonalBest(lua_State* L)
{
    luaL_checkstring(L, 1);
    uint32_t ticket = begin(L, kBest);
    if (ticket == 0) return 0;
    if (const char* board = boardArgument(L, kBest, ticket))
        vx_getKOVAPersonalBest(game(), board, bestDone, (void*)(uintptr_t)ticket);
    return 0;
}

int getScoreboards(lua_State* L)
{
    uint32_t ticket = begin(L, kBoards);
    if (ticket != 0) kova_getScoreboards(game(), boardsDone, (void*)(uintptr_t)ticket);
    return 0;
}

int getScores(lua_State* L)
{
    luaL_checkstring(L, 1);
    uint32_t ticket = begin(L, kScores);
    if (ticket == 0) return 0;
    if (const char* board = boardArgument(L, kScores, ticket))
        vx_getKOVAScores(game(), board, scoresDone, (void*)(uintptr_t)ticket);
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"addScore", addScore, 0},
    {"getPersonalBest", getPersonalBest, 0},
    {"getScoreboards", getScoreboards, 0},
    {"getScores", getScores, 0},
    {nullptr, nullptr, 0},
};
}  // namespace

extern "C" void system_registerScoreboardsAPI(lua_State* L)
{
    // begin refuses a slot that is still pending, so the slots are reset before the functions
    // become callable.
    for (int slot : {kSlotAddScore, kSlotPersonalBest, kSlotScoreboards, kSlotScores}) luaAsync_reset(nullptr, slot);
    registerStaticClass(L, "vantorix.scoreboards", kFunctions, nullptr);
}
