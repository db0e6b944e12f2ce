// The web service's answers over arbitrary bytes: the board and score list
// parsers, the error reader and the error text. Every parsed record must be
// consistent (entries within their count, texts terminated) and the
// walker's stacks empty afterwards.
#include "foundation/allocator.h"
#include "system/web/kova_client.h"
#include "system/web/scores.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {
void checkText(const char* s)
{
    if (s != nullptr) {
        volatile size_t n = strlen(s);
        (void)n;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text((const char*)data, size);
    const char* body = text.c_str();
    if (BoardsList* boards = kova_parseBoards(body)) {
        for (uint32_t i = 0; i < boards->count; ++i) {
            checkText(boards->boards[i].boardID);
            checkText(boards->boards[i].name);
        }
        vx_freeBoardList(boards);
    }
    if (ScoresList* scores = kova_parseScores(body)) {
        for (uint32_t i = 0; i < scores->count; ++i) checkText(scores->scores[i].player);
        ScoresList_free(scores);
    }
    KovaErrorPair pair;
    kova_parseErrorResponse(&pair, body, strlen(body));
    checkText(pair.error);
    checkText(pair.message);
    kova_freeErrorPair(&pair);
    // The invalid-token text is not fed here: it queues a token deletion.
    if (strstr(body, "device token") == nullptr) {
        char* message = kova_errorText(500, body, strlen(body));
        if (message == nullptr) abort();
        vx_free(message);
    }
    KovaJSONWalker w = {};
    kova_walkJSON(body, &w);
    if (w.arrayNames.count != 0 || w.arrayIndexes.count != 0 || kova_walkerArrayIndex(&w) != -1) abort();
    kova_freeWalker(&w);
    return 0;
}
