// Lua trace decoding; see the header. Header tokens are split at blanks,
// tabs, CR and LF; frame lines at "\n" with empty lines skipped.
#include "sampler/LuaTraceSample.h"
#include <limits>
#include <wx/tokenzr.h>

namespace {

// A whole base-10 number with an optional sign, without overflow.
bool ParseInt64(const wxString& token, int64_t* out)
{
    const wxScopedCharBuffer utf8 = token.utf8_str();
    const char* p = utf8.data();
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (*p == '\0')
        return false;
    // The magnitude is built unsigned because the smallest int64_t has one that is larger by one
    // than the greatest positive value; the limit is therefore raised by one for negative numbers.
    uint64_t value = 0;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const unsigned digit = unsigned(*p - '0');
        // Tests before multiplying, so value never passes the limit. For a positive number
        // 922337203685477580 may still take a final 7, which gives the int64_t maximum, but not an
        // 8.
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = negative ? int64_t(0 - value) : int64_t(value);
    return true;
}

// A letter outside the list stays visible with a question mark, so 'x' becomes "x?" and the frame
// is still shown.
wxString KindWord(wxUniChar c)
{
    switch (c.GetValue()) {
    case 'F': return "function";
    case 'f': return "field";
    case 'g': return "global";
    case 'l': return "local";
    case 'm': return "method";
    case 'u': return "upvalue";
    default: return wxString(c) + "?";
    }
}

} // namespace

// Splits at the first blank: "main.lua:12 gupdate" gives the location "main.lua:12" and, from the
// letter g and the rest, the name "global update".
void LuaTraceFrame::Decode(const wxString& line)
{
    text = line;
    static const struct {
        const char* line;
        const char* name;
    } specials[] = {{"-t", "(...tail calls...)"}, {"EGC", "emergency GC"}, {"GC", "GC"}, {"GC step", "GC step"}, {"C", "(C)"}};
    // Whole-line matches come before the split, because "GC step" contains a blank and would
    // otherwise be taken for a location and a kind letter.
    for (const auto& s : specials)
        if (line == s.line) {
            name = s.name;
            return;
        }
    const size_t blank = line.find(' ');
    if (blank == wxString::npos) {
        location = line;
        name = "(error)";
        return;
    }
    location = line.substr(0, blank);
    if (blank + 1 >= line.length()) {
        name = "(missing)";
        return;
    }
    const wxUniChar c = line[blank + 1];
    // The length check above guarantees a kind letter, so this start is at most the end of the
    // line and yields an empty rest when nothing follows the letter.
    const wxString rest = line.substr(blank + 2);
    if (c == 'M')
        name = "main chunk";
    else if (c == '_' && !rest.empty())
        name = "metamethod __" + rest;
    else
        name = KindWord(c) + " " + (rest.empty() ? wxString("(missing)") : rest);
}

std::unique_ptr<LuaTraceSample> DecodeLuaTrace(const wxString& text, LuaTraceClock& clock)
{
    auto sample = std::make_unique<LuaTraceSample>();
    bool header = true;
    wxStringTokenizer lines(text, "\n", wxTOKEN_STRTOK);
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        if (!header) {
            auto frame = std::make_unique<LuaTraceFrame>();
            frame->Decode(line);
            sample->frames.push_back(std::move(frame));
            continue;
        }
        header = false;
        wxStringTokenizer tokens(line, " \t\r\n", wxTOKEN_STRTOK);
        int64_t values[7];
        for (int64_t& v : values)
            if (!tokens.HasMoreTokens() || !ParseInt64(tokens.GetNextToken(), &v))
                return nullptr;
        // Checked before the clock moves: a dropped text must not shift it.
        for (int64_t v : values)
            if (v < 0)
                return nullptr;
        int64_t adjusted;
        if (__builtin_add_overflow(values[0], clock.timeOffset, &adjusted))
            return nullptr;
        // A time behind the last one means the sender's clock restarted. With lastTime 5000 and
        // offset 0, a value of 20 becomes 5020 and the offset 5000, so a following 30 becomes
        // 5030. Equal times are accepted as they are.
        if (adjusted < clock.lastTime) {
            if (__builtin_add_overflow(values[0], clock.lastTime, &adjusted))
                return nullptr;
            clock.timeOffset = clock.lastTime;
        }
        clock.lastTime = adjusted;
        sample->time = adjusted;
        sample->frame = values[1];
        sample->frameTime = values[2];
        sample->gcTime = values[3];
        sample->gc = values[4];
        sample->totalBytes = values[5];
        sample->gcEstimate = values[6];
    }
    if (sample->frames.empty())
        return nullptr;
    return sample;
}
