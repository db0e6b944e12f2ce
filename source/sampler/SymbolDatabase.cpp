// The symbol database; see the header. The texts logged are the sampler's
// own ("Error binding function query (line)" covers the line statement).
#include "sampler/SymbolDatabase.h"
#include <limits>
#include <sqlite3.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

namespace {

wxString testPath;

// Descending order with a limit of one picks the nearest start at or below the address: with lows
// 0x100 and 0x200, address 0x1FF finds 0x100.
const char* kFunctionQuery = "SELECT name FROM functions WHERE ? >= low order by low DESC limit 1;";
// The join turns file_id into a path. A line whose file_id has no row in files drops out, and the
// next lower one is taken.
const char* kLineQuery =
    "SELECT files.path, lineno FROM lines, files WHERE lines.file_id = files.id AND ? >= low order by low DESC limit 1;";

wxString Column(sqlite3_stmt* statement, int column)
{
    // SQLite owns this text only until the statement is stepped, reset or finalized, so it is
    // copied into a wxString at once. A NULL column becomes an empty string.
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? wxString::FromUTF8(reinterpret_cast<const char*>(text)) : wxString();
}

// Binds the address as an unsigned value: SQLite's integers are signed 64-bit,
// so every address up to 2^63 - 1 keeps its value (0x80000000 stays positive).
bool Bind(sqlite3_stmt* statement, uint64_t address)
{
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset has
    // to come first.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return sqlite3_bind_int64(statement, 1, sqlite3_int64(address)) == SQLITE_OK;
}

} // namespace

wxString SymbolDatabasePath()
{
    if (!testPath.empty())
        return testPath;
    wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    exe.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    return wxFileName(exe.GetPath(), "symbols.db").GetFullPath();
}

void SetSymbolDatabasePathForTests(const wxString& path) { testPath = path; }

SymbolDatabase::~SymbolDatabase() { Close(); }

void SymbolDatabase::Close()
{
    // Statements go before the connection, since sqlite3_close fails with SQLITE_BUSY while any is
    // left. SQLite accepts null in these calls, so Close may run repeatedly or before Open.
    sqlite3_finalize(m_functionQuery);
    sqlite3_finalize(m_lineQuery);
    m_functionQuery = m_lineQuery = nullptr;
    sqlite3_close(m_db);
    m_db = nullptr;
}

int SymbolDatabase::Open(const wxString& path)
{
    Close();
    const int rc = sqlite3_open_v2(path.utf8_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        wxLogMessage("Error opening symbol DB result code: %d", rc);
        // SQLite usually hands back a connection even when opening fails, and it still has to be
        // closed.
        Close();
        return rc;
    }
    for (const char* pragma : {"PRAGMA main.synchronous=0;", "PRAGMA main.cache_size=10000;",
                               "PRAGMA main.temp_store=MEMORY;", "PRAGMA main.locking_mode=EXCLUSIVE;"})
        sqlite3_exec(m_db, pragma, nullptr, nullptr, nullptr);
    int prc = sqlite3_prepare_v2(m_db, kFunctionQuery, -1, &m_functionQuery, nullptr);
    if (prc != SQLITE_OK) {
        wxLogMessage("error preparing function lookup query result code: %d", prc);
        m_functionQuery = nullptr;
    }
    prc = sqlite3_prepare_v2(m_db, kLineQuery, -1, &m_lineQuery, nullptr);
    if (prc != SQLITE_OK) {
        wxLogMessage("error preparing line lookup query result code: %d", prc);
        m_lineQuery = nullptr;
    }
    return SQLITE_OK;
}

bool SymbolDatabase::ParseAddress(const wxString& text, uint64_t* out)
{
    wxString digits = text;
    if (digits.StartsWith("0x") || digits.StartsWith("0X"))
        digits = digits.Mid(2);
    // Sixteen hexadecimal digits fill exactly 64 bits, so the shift below cannot lose any.
    if (digits.empty() || digits.length() > 16)
        return false;
    uint64_t value = 0;
    for (wxUniChar c : digits) {
        const wxUint32 v = c.GetValue();
        int digit;
        if (v >= '0' && v <= '9')
            digit = int(v - '0');
        else if (v >= 'a' && v <= 'f')
            digit = int(v - 'a' + 10);
        else if (v >= 'A' && v <= 'F')
            digit = int(v - 'A' + 10);
        else
            return false;
        // For "0x1F" value goes from 0 to 1, then to 1 * 16 + 15 = 31. *out is written only once
        // all digits have passed.
        value = value << 4 | uint64_t(digit);
    }
    *out = value;
    return true;
}

bool SymbolDatabase::IsGameAddress(uint64_t address, uint32_t sdkVersion)
{
    // The upper bounds are exclusive: below version 20000, 0x60FFFFFF is a game address and
    // 0x61000000 is not.
    if (sdkVersion < 20000)
        return address >= 0x60000000u && address < 0x61000000u;
    return address < 0x1000000u;
}

std::unique_ptr<CSymbol> SymbolDatabase::Lookup(const wxString& text, uint32_t sdkVersion)
{
    // The function query is null before Open, after Close and when its preparation failed. This
    // comes first, so even game addresses get null then.
    if (!m_functionQuery)
        return nullptr;
    uint64_t address;
    // An address above 2^63 - 1 would be bound as a negative number and compare wrongly with low,
    // so it is refused.
    if (!ParseAddress(text, &address) || address > uint64_t(std::numeric_limits<sqlite3_int64>::max()))
        return nullptr;
    if (IsGameAddress(address, sdkVersion)) {
        auto symbol = std::make_unique<CSymbol>();
        symbol->name = "<Choose game ELF for symbol>";
        symbol->file = "unknown";
        symbol->isGame = true;
        return symbol;
    }
    wxString name, file;
    int32_t line = 0;
    if (!Bind(m_functionQuery, address)) {
        wxLogMessage("Error binding function query (function)");
        return nullptr;
    }
    if (sqlite3_step(m_functionQuery) == SQLITE_ROW)
        name = Column(m_functionQuery, 0);
    // The name is already copied, so the query can be ended here and does not stay active between
    // lookups.
    sqlite3_reset(m_functionQuery);
    // A missing line query is logged at each lookup that gets here. The file then stays empty, and
    // the test below returns null even if a name was found.
    if (!m_lineQuery || !Bind(m_lineQuery, address)) {
        wxLogMessage("Error binding function query (line)");
    } else {
        if (sqlite3_step(m_lineQuery) == SQLITE_ROW) {
            file = Column(m_lineQuery, 0);
            line = int32_t(sqlite3_column_int(m_lineQuery, 1));
        }
        sqlite3_reset(m_lineQuery);
    }
    if (name.empty() || file.empty())
        return nullptr;
    auto symbol = std::make_unique<CSymbol>();
    symbol->name = name;
    symbol->file = file;
    symbol->line = line;
    return symbol;
}
