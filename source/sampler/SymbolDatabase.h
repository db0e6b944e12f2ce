// The device's symbol database "symbols.db" (SQLite, opened read-only): the
// function and the source line whose lowest address is the greatest not above
// a sampled address. Addresses are bound as parameters, as unsigned 64-bit
// values; no SQL is ever built from text. Game-code addresses are answered
// with a placeholder without asking the database. GUI thread only.
#pragma once
#include "sampler/DeviceCSamples.h"
#include <cstdint>
#include <memory>
#include <wx/string.h>

struct sqlite3;
struct sqlite3_stmt;

class SymbolDatabase {
public:
    SymbolDatabase() = default;
    ~SymbolDatabase();
    SymbolDatabase(const SymbolDatabase&) = delete;
    SymbolDatabase& operator=(const SymbolDatabase&) = delete;

    // Releases what is open, then opens path read-only; returns the SQLite
    // result code (0 on success). A statement that cannot be prepared is only
    // logged: lookups then answer null (function) or have no file (line).
    int Open(const wxString& path);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    // A new symbol, or null when the address text is not a hexadecimal
    // number or the database has no function and file for it.
    // sdkVersion chooses the game range (below 20000: 0x60000000 up to
    // 0x61000000; else below 0x1000000).
    std::unique_ptr<CSymbol> Lookup(const wxString& address, uint32_t sdkVersion);

    // "0x"-prefixed or bare hexadecimal, 1 to 16 digits.
    static bool ParseAddress(const wxString& text, uint64_t* out);
    static bool IsGameAddress(uint64_t address, uint32_t sdkVersion);

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_functionQuery = nullptr;
    sqlite3_stmt* m_lineQuery = nullptr;
};

// The database beside the running program (tests may point it elsewhere).
wxString SymbolDatabasePath();
void SetSymbolDatabasePathForTests(const wxString& path);
