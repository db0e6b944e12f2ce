// Lexer: turns chunk text into tokens. Input comes byte by byte from the
// buffered stream; the token text collects in ls->buff. Character classes are
// ASCII only, so bytes 0x80..0xFF are never letters (names stay ASCII).
#include "llex.h"

#include <string.h>

#include "ldebug.h"
#include "ldo.h"
#include "lgc.h"
#include "lobject.h"
#include "lparser.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "lzio.h"

namespace {

// The order must follow the token codes starting at FIRST_RESERVED, because luaX_token2str indexes
// this table with token - FIRST_RESERVED. The first NUM_RESERVED entries are the reserved words
// that luaX_init marks. The assertion below catches a wrong count, but not two swapped entries.
const char* const tokenNames[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function",
    "goto", "if", "in", "local", "nil", "not", "or", "repeat", "return", "then",
    "true", "until", "while",
    "//", "..", "...", "==", ">=", "<=", "~=", "<<", ">>", "::",
    "<eof>", "<number>", "<integer>", "<name>", "<string>",
    "+=", "-=", "*=", "/=", "//=", "%=", "<<=", ">>=", "&=", "|=", "^="
};
static_assert(sizeof(tokenNames) / sizeof(tokenNames[0]) == LAST_TOKEN - FIRST_RESERVED + 1);

inline bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }
inline bool isAlnum(int c) { return isLetter(c) || isDigit(c); }
inline bool isHex(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The range '\t' to '\r' takes in both newline characters, so a caller that skips spaces has to
// test isNewline first or lines go uncounted.
inline bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isPrint(int c) { return c >= 0x20 && c <= 0x7E; }
inline bool isNewline(int c) { return c == '\n' || c == '\r'; }

[[noreturn]] void lexerror(LexState* ls, const char* msg, int token);

inline void advance(LexState* ls) { ls->current = zgetc(ls->z); }

constexpr size_t MAX_BUFFER = 0x3FFFFFFF;  // 2^30 - 1

// Capacity doubles from a minimum of 32. The limit is tested before doubling, so newsize stays
// below 2^31. The error is raised with token 0 because a token with text would make tokenText call
// addByte again on the same full buffer.
void addByte(LexState* ls, int c)
{
    Mbuffer* b = ls->buff;
    if (luaZ_bufflen(b) + 1 > luaZ_sizebuffer(b)) {
        size_t size = luaZ_sizebuffer(b);
        if (size >= MAX_BUFFER)
            lexerror(ls, "lexical element too long", 0);
        size_t newsize = size * 2;
        if (newsize < 32) newsize = 32;
        luaZ_resizebuffer(ls->L, b, newsize);
    }
    b->buffer[luaZ_bufflen(b)++] = (char)c;
}

inline void saveAndNext(LexState* ls)
{
    addByte(ls, ls->current);
    advance(ls);
}

// For tokens with a value the message quotes what the buffer holds at that moment, so the read
// functions keep quotes and backslashes there until they succeed. The terminator is needed because
// the buffer is formatted as a C string.
const char* tokenText(LexState* ls, int token)
{
    switch (token) {
    case TK_NAME: case TK_STRING: case TK_FLT: case TK_INT:
        addByte(ls, '\0');
        return luaO_pushfstring(ls->L, "'%s'", luaZ_buffer(ls->buff));
    default:
        return luaX_token2str(ls, token);
    }
}

// Raises a syntax error "chunk:line: msg [near token]" (token 0: no token).
[[noreturn]] void lexerror(LexState* ls, const char* msg, int token)
{
    msg = luaG_addinfo(ls->L, msg, ls->source, ls->linenumber);
    if (token)
        luaO_pushfstring(ls->L, "%s near %s", msg, tokenText(ls, token));
    luaD_throw(ls->L, LUA_ERRSYNTAX);
}

// Skips a newline sequence ("\n", "\r", "\n\r" or "\r\n") and counts a line.
void countLine(LexState* ls)
{
    // Only a pair of different newline characters merges: "\r\n" counts as one line, "\n\n" as
    // two.
    int old = ls->current;
    advance(ls);
    if (isNewline(ls->current) && ls->current != old)
        advance(ls);
    if (++ls->linenumber >= 0x7FFFFFFF)
        lexerror(ls, "chunk has too many lines", 0);
}

// The matched character is not saved to the buffer, so this suits only tokens whose text is not
// needed later.
bool checkNext1(LexState* ls, int c)
{
    if (ls->current != c)
        return false;
    advance(ls);
    return true;
}

// Reads "[=*[" or "]=*]" starting at the current bracket. Returns the level
// (number of '=' plus 2) when it is a long bracket, 1 for a lone bracket with
// no '=', 0 for a bracket with '=' that is not completed.
size_t bracketLevel(LexState* ls)
{
    // The second bracket is left in ls->current. For a long bracket the result equals the
    // delimiter's length: "[[" gives 2 and "[==[" gives 4, which readLongString uses to strip both
    // ends.
    int s = ls->current;
    saveAndNext(ls);
    size_t count = 0;
    while (ls->current == '=') {
        saveAndNext(ls);
        count++;
    }
    return ls->current == s ? count + 2 : (count == 0 ? 1 : 0);
}

// A null seminfo means a comment: the same scan runs, but its text is dropped. On entry the buffer
// holds the opening delimiter without its second '[', which is still current.
void readLongString(LexState* ls, SemInfo* seminfo, size_t sep)
{
    int line = ls->linenumber;
    saveAndNext(ls);  // second '['
    // A newline directly after the opening bracket is not part of the string, so it is counted
    // without being saved.
    if (isNewline(ls->current))
        countLine(ls);
    for (;;) {
        switch (ls->current) {
        case EOZ: {
            const char* what = seminfo ? "string" : "comment";
            const char* msg = luaO_pushfstring(ls->L, "unfinished long %s (starting at line %d)", what, line);
            lexerror(ls, msg, TK_EOS);
        }
        case ']':
            // On a mismatch the bytes already saved stay as content, and the bracket that stopped
            // the scan is tried afresh. In "[[a]=]]" the "]=]" gives 3, then its last ']' starts
            // "]]", which gives 2 and closes the string as "a]=".
            if (bracketLevel(ls) == sep) {
                saveAndNext(ls);  // second ']'
                goto done;
            }
            break;
        case '\n': case '\r':
            // Whatever newline sequence the source uses, the string receives a single '\n'.
            addByte(ls, '\n');
            countLine(ls);
            if (!seminfo)
                luaZ_resetbuffer(ls->buff);
            break;
        default:
            if (seminfo)
                saveAndNext(ls);
            else
                advance(ls);
        }
    }
done:
    // Both delimiters are in the buffer: "[==[hi]==]" has 10 bytes and sep 4, so the string starts
    // at 4 and is 10 - 8 = 2 bytes long.
    if (seminfo)
        seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + sep, luaZ_bufflen(ls->buff) - 2 * sep);
}

void escCheck(LexState* ls, bool ok, const char* msg)
{
    if (!ok) {
        if (ls->current != EOZ)
            saveAndNext(ls);  // the offending byte goes into the message
        lexerror(ls, msg, TK_STRING);
    }
}

// Saves the byte before the digit and moves on, then checks the digit, which remains in
// ls->current unsaved. The caller must step past it.
int hexDigit(LexState* ls)
{
    saveAndNext(ls);
    escCheck(ls, isHex(ls->current), "hexadecimal digit expected");
    return luaO_hexavalue(ls->current);
}

int readHexEsc(LexState* ls)
{
    // The two calls save 'x' and the first digit; the second digit is still current, so readString
    // continues at readSave to step over it. "\x41" gives 4 * 16 + 1 = 65.
    int r = hexDigit(ls);
    r = (r << 4) + hexDigit(ls);
    luaZ_buffremove(ls->buff, 2);  // drop "\x" collected so far
    return r;
}

unsigned long readUtf8Esc(LexState* ls)
{
    int used = 4;  // "\u{" plus the first digit, removed at the end
    saveAndNext(ls);  // 'u'
    escCheck(ls, ls->current == '{', "missing '{'");
    unsigned long r = (unsigned long)hexDigit(ls);
    saveAndNext(ls);
    while (isHex(ls->current)) {
        used++;
        // Testing before the shift keeps the result within 31 bits: 0x7FFFFFF may take one more
        // digit and reach 0x7FFFFFFF at most.
        escCheck(ls, r <= (0x7FFFFFFFu >> 4), "UTF-8 value too large");
        r = (r << 4) + (unsigned long)luaO_hexavalue(ls->current);
        saveAndNext(ls);
    }
    escCheck(ls, ls->current == '}', "missing '}'");
    advance(ls);
    luaZ_buffremove(ls->buff, (size_t)used);
    return r;
}

// Takes at most three digits, so "\0651" is the byte 65 followed by the character '1'. The range
// check comes while the digits are still in the buffer, so the message can show them. The
// following byte is already current, hence onlySave in the caller.
int readDecEsc(LexState* ls)
{
    int r = 0;
    int i = 0;
    for (; i < 3 && isDigit(ls->current); i++) {
        r = 10 * r + ls->current - '0';
        saveAndNext(ls);
    }
    escCheck(ls, r <= 255, "decimal escape too large");
    luaZ_buffremove(ls->buff, (size_t)i);
    return r;
}

// Builds the decoded string in the buffer between its two quotes. Each escape is first collected
// raw for error messages, then replaced by its value.
void readString(LexState* ls, int del, SemInfo* seminfo)
{
    saveAndNext(ls);  // opening quote
    while (ls->current != del) {
        switch (ls->current) {
        case EOZ:
            lexerror(ls, "unfinished string", TK_EOS);
        case '\n': case '\r':
            lexerror(ls, "unfinished string", TK_STRING);
        case '\\': {
            int c;
            saveAndNext(ls);  // keep '\' for error messages
            switch (ls->current) {
            case 'a': c = '\a'; goto readSave;
            case 'b': c = '\b'; goto readSave;
            case 'f': c = '\f'; goto readSave;
            case 'n': c = '\n'; goto readSave;
            case 'r': c = '\r'; goto readSave;
            case 't': c = '\t'; goto readSave;
            case 'v': c = '\v'; goto readSave;
            case 'x': c = readHexEsc(ls); goto readSave;
            case 'u': {
                char buff[8];
                int n = luaO_utf8esc(buff, readUtf8Esc(ls));
                // The encoded bytes sit at the end of buff: with n = 3 they are buff[5], buff[6]
                // and buff[7].
                for (; n > 0; n--)
                    addByte(ls, buff[8 - n]);
                continue;
            }
            case '\n': case '\r':
                // countLine has already moved past the line break, so the code continues at
                // onlySave; another advance would lose a character of the string.
                countLine(ls);
                c = '\n';
                goto onlySave;
            case '\\': case '"': case '\'':
                c = ls->current;
                goto readSave;
            case EOZ:
                continue;  // reported as an unfinished string next round
            case 'z': {
                // Only the backslash was saved, so removing one byte leaves no trace of the
                // escape. The skipped whitespace may span lines, which still have to be counted.
                luaZ_buffremove(ls->buff, 1);
                advance(ls);
                while (isSpace(ls->current)) {
                    if (isNewline(ls->current))
                        countLine(ls);
                    else
                        advance(ls);
                }
                continue;
            }
            default:
                escCheck(ls, isDigit(ls->current), "invalid escape sequence");
                c = readDecEsc(ls);
                goto onlySave;
            }
        // Enter here when the escape's last character is still current, and at onlySave when it
        // has already been consumed.
        readSave:
            advance(ls);
        onlySave:
            luaZ_buffremove(ls->buff, 1);  // the '\'
            addByte(ls, c);
            break;
        }
        default:
            saveAndNext(ls);
        }
    }
    saveAndNext(ls);  // closing quote
    seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 1, luaZ_bufflen(ls->buff) - 2);
}

// Collects loosely everything that could belong to a number and leaves the verdict to
// luaO_str2num, so "3..2" is one malformed number. When scan comes from a '.', that dot is already
// in the buffer and ".5" converts as a whole.
int readNumeral(LexState* ls, SemInfo* seminfo)
{
    const char* expo = "Ee";
    int first = ls->current;
    saveAndNext(ls);
    // In hexadecimal 'e' is a digit, so the exponent mark becomes 'p'. That is why "0x1e+1" stops
    // before the '+', while "3e+1" is a single numeral.
    if (first == '0' && (ls->current == 'x' || ls->current == 'X')) {
        saveAndNext(ls);
        expo = "Pp";
    }
    for (;;) {
        if (ls->current == expo[0] || ls->current == expo[1]) {
            saveAndNext(ls);
            if (ls->current == '+' || ls->current == '-')
                saveAndNext(ls);
        } else if (isHex(ls->current) || ls->current == '.') {
            saveAndNext(ls);
        } else {
            break;
        }
    }
    if (isLetter(ls->current))  // "3x": take it in so it becomes an error
        saveAndNext(ls);
    addByte(ls, '\0');
    TValue obj;
    if (luaO_str2num(luaZ_buffer(ls->buff), &obj) == 0)
        lexerror(ls, "malformed number", TK_FLT);
    if (ttisinteger(&obj)) {
        seminfo->i = ivalue(&obj);
        return TK_INT;
    }
    seminfo->r = fltvalue(&obj);
    return TK_FLT;
}

// Single characters that become a compound token when '=' follows.
int compoundOrChar(LexState* ls, int c, int compound)
{
    advance(ls);
    return checkNext1(ls, '=') ? compound : c;
}

// Whitespace and comments break out of the switch and loop again; every token returns. At the end
// of input nothing is advanced, so repeated calls keep giving TK_EOS.
int scan(LexState* ls, SemInfo* seminfo)
{
    luaZ_resetbuffer(ls->buff);
    for (;;) {
        switch (ls->current) {
        case '\n': case '\r':
            countLine(ls);
            break;
        case ' ': case '\f': case '\t': case '\v':
            advance(ls);
            break;
        case '-':
            advance(ls);
            if (checkNext1(ls, '='))
                return TK_SUBEQ;
            if (ls->current != '-')
                return '-';
            advance(ls);
            if (ls->current == '[') {
                size_t sep = bracketLevel(ls);
                // bracketLevel saved its bytes even if this is a short comment. Without the reset,
                // a name on the line after "--[x" would begin with '['.
                luaZ_resetbuffer(ls->buff);
                if (sep >= 2) {
                    readLongString(ls, nullptr, sep);
                    luaZ_resetbuffer(ls->buff);
                    break;
                }
            }
            // The newline itself is left for the main loop, which counts it.
            while (!isNewline(ls->current) && ls->current != EOZ)
                advance(ls);
            break;
        case '[': {
            size_t sep = bracketLevel(ls);
            if (sep >= 2) {
                readLongString(ls, seminfo, sep);
                return TK_STRING;
            }
            // A lone '[' gives 1 and is a token of its own; "[=" without a second '[' gives 0 and
            // is an error.
            if (sep == 0)
                lexerror(ls, "invalid long string delimiter", TK_STRING);
            return '[';
        }
        case '=':
            advance(ls);
            return checkNext1(ls, '=') ? (int)TK_EQ : '=';
        case '<':
            advance(ls);
            // The longest operator wins: "<<=" fails the test for "<=", passes the one for "<<",
            // and then takes the '='.
            if (checkNext1(ls, '=')) return TK_LE;
            if (checkNext1(ls, '<')) return checkNext1(ls, '=') ? (int)TK_SHLEQ : (int)TK_SHL;
            return '<';
        case '>':
            advance(ls);
            if (checkNext1(ls, '=')) return TK_GE;
            if (checkNext1(ls, '>')) return checkNext1(ls, '=') ? (int)TK_SHREQ : (int)TK_SHR;
            return '>';
        case '/':
            advance(ls);
            if (checkNext1(ls, '=')) return TK_DIVEQ;
            if (checkNext1(ls, '/')) return checkNext1(ls, '=') ? (int)TK_IDIVEQ : (int)TK_IDIV;
            return '/';
        case '~':
            advance(ls);
            return checkNext1(ls, '=') ? (int)TK_NE : '~';
        case ':':
            advance(ls);
            return checkNext1(ls, ':') ? (int)TK_DBCOLON : ':';
        case '+': return compoundOrChar(ls, '+', TK_ADDEQ);
        case '*': return compoundOrChar(ls, '*', TK_MULEQ);
        case '%': return compoundOrChar(ls, '%', TK_MODEQ);
        case '&': return compoundOrChar(ls, '&', TK_BANDEQ);
        case '|': return compoundOrChar(ls, '|', TK_BOREQ);
        case '^': return compoundOrChar(ls, '^', TK_POWEQ);
        case '"': case '\'':
            readString(ls, ls->current, seminfo);
            return TK_STRING;
        case '.':
            // The dot is saved because a numeral may follow; for "." , ".." and "..." the buffer
            // content is simply ignored.
            saveAndNext(ls);
            if (checkNext1(ls, '.'))
                return checkNext1(ls, '.') ? (int)TK_DOTS : (int)TK_CONCAT;
            if (!isDigit(ls->current))
                return '.';
            return readNumeral(ls, seminfo);
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            return readNumeral(ls, seminfo);
        case EOZ:
            return TK_EOS;
        default:
            if (isLetter(ls->current)) {
                do {
                    saveAndNext(ls);
                } while (isAlnum(ls->current));
                TString* ts = luaX_newstring(ls, luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff));
                seminfo->ts = ts;
                // luaX_init stored the table index plus one in extra, so zero means an ordinary
                // name: "and" has 1 and maps to FIRST_RESERVED. The type test comes first because
                // the mark is only meaningful on short strings.
                if (ts->tt == LUA_VSHRSTR && ts->extra > 0)
                    return ts->extra - 1 + FIRST_RESERVED;
                return TK_NAME;
            }
            {
                int c = ls->current;
                advance(ls);
                return c;
            }
        }
    }
}

}  // namespace

// Must run before any chunk is scanned, or reserved words would come out as TK_NAME. The strings
// are fixed because a collected one would lose its mark when the same text was created again.
void luaX_init(lua_State* L)
{
    TString* e = luaS_newliteral(L, LUA_ENV);
    luaC_fix(L, obj2gco(e));
    for (int i = 0; i < NUM_RESERVED; i++) {
        TString* ts = luaS_new(L, tokenNames[i]);
        luaC_fix(L, obj2gco(ts));
        ts->extra = (lu_byte)(i + 1);
    }
}

const char* luaX_token2str(LexState* ls, int token)
{
    if (token < FIRST_RESERVED) {
        if (isPrint(token))
            return luaO_pushfstring(ls->L, "'%c'", token);
        return luaO_pushfstring(ls->L, "'<\\%d>'", token);
    }
    const char* s = tokenNames[token - FIRST_RESERVED];
    // Reserved words and the operators before TK_EOS are quoted; the entries from TK_EOS on are
    // returned bare, straight from the table.
    if (token < TK_EOS)
        return luaO_pushfstring(ls->L, "'%s'", s);
    return s;
}

void luaX_syntaxerror(LexState* ls, const char* msg)
{
    lexerror(ls, msg, ls->t.token);
}

// Returns a string that ls->h keeps alive, so the parser can hold it without anchoring it. Equal
// texts in one chunk also share one object, even long strings, which Lua does not intern.
TString* luaX_newstring(LexState* ls, const char* str, size_t l)
{
    lua_State* L = ls->L;
    TString* ts = luaS_newlstr(L, str, l);
    const TValue* o = luaH_getstr(ls->h, ts);
    if (!ttisnil(o))
        return keystrval(nodefromval(o));  // the string stored first
    // anchor the new string while the table may grow
    TValue* stv = s2v(L->top);
    L->top++;
    setsvalue(L, stv, ts);
    // The string serves as both key and value: the value only has to be non-nil for the next
    // lookup to find the entry. The collector step runs while the stack slot still holds the
    // string, and the slot is released afterwards.
    luaH_finishset(L, ls->h, stv, o, stv);
    luaC_checkGC(L);
    L->top--;
    return ts;
}

// The caller has already read firstchar from the stream, so scanning starts with it. TK_EOS in
// lookahead marks that slot as empty.
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source, int firstchar)
{
    ls->t.token = 0;
    ls->L = L;
    ls->current = firstchar;
    ls->lookahead.token = TK_EOS;
    ls->z = z;
    ls->fs = nullptr;
    ls->linenumber = 1;
    ls->lastline = 1;
    ls->source = source;
    ls->envn = luaS_newliteral(L, LUA_ENV);
    luaZ_resizebuffer(L, ls->buff, 32);
}

void luaX_next(LexState* ls)
{
    // Recorded before scanning, since scan may cross newlines: lastline is the line where the
    // previous token ended, unless a lookahead has already moved linenumber on.
    ls->lastline = ls->linenumber;
    if (ls->lookahead.token != TK_EOS) {
        ls->t = ls->lookahead;
        ls->lookahead.token = TK_EOS;
    } else {
        ls->t.token = scan(ls, &ls->t.seminfo);
    }
}

// There is one slot only, so a second call before luaX_next would overwrite a token and lose it. A
// lookahead that is itself TK_EOS reads as empty, which is harmless because scanning again yields
// TK_EOS.
int luaX_lookahead(LexState* ls)
{
    ls->lookahead.token = scan(ls, &ls->lookahead.seminfo);
    return ls->lookahead.token;
}
