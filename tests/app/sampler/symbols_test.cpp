// Native symbols without a window: the symbol database (made by the sqlite3
// tool, addresses from 0x80000000 up) and the addr2line child, against fake
// tools of our own (answers, a late answer, silence, an error exit, paths
// with blanks) and the host's own addr2line on this test program.
#include "sampler/Addr2LineChild.h"
#include "sampler/SymbolDatabase.h"
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <wx/log.h>

namespace fs = std::filesystem;

// C linkage keeps the symbol unmangled, so the last test can expect the plain name. The attributes
// keep a real body with an address of its own in the program, though nothing calls it.
extern "C" __attribute__((noinline, used)) int VxSamplerKnownFunction(int x) { return x * 3 + 1; }

namespace {

// How long a lookup that must succeed may take: a guard against a hang, far
// above what a loaded machine needs.
constexpr int kAnswerMs = 30000;

// Waits for a condition the test's child processes bring about.
template <class Done> void waitFor(Done done)
{
    // At most 6000 naps of 10 ms, about a minute. Running out is not reported, so callers must
    // check the condition's effects afterwards.
    for (int i = 0; i < 6000 && !done(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Declare it before any child or database that uses its files: locals go in reverse order, so the
// folder is then removed last.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vxsymbols-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
    std::string Write(const std::string& name, const std::string& text, bool executable = false) const
    {
        const std::string file = path + "/" + name;
        // The name may contain folders of its own, such as "my game/game.elf"; folders that
        // already exist are no error.
        fs::create_directories(fs::path(file).parent_path());
        // The unnamed stream closes at the end of this statement, so the text is on disk and no
        // write handle is left open when the script is started.
        std::ofstream(file) << text;
        if (executable)
            chmod(file.c_str(), 0755);
        return file;
    }
    std::string path;
};

class RecordingLog : public wxLog {
public:
    std::vector<std::string> messages;

protected:
    // Overriding at this level receives the text before wx's default handling puts a time stamp in
    // front, which the prefix checks depend on.
    void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override
    {
        messages.push_back(text.utf8_string());
    }
};

// A database of three functions and two lines, by the sqlite3 tool.
std::string MakeDatabase(const TempFolder& folder, const std::string& extraSql = "")
{
    // In hexadecimal the functions start at 0x80000000, 0x80001000 and 0x90000000. Only the first
    // two have a line row; "hidden" has none.
    const std::string db = folder.path + "/symbols.db";
    const std::string sql = folder.Write("make.sql",
                                         "CREATE TABLE functions (name TEXT, low INTEGER);"
                                         "CREATE TABLE files (id INTEGER, path TEXT);"
                                         "CREATE TABLE lines (file_id INTEGER, lineno INTEGER, low INTEGER);"
                                         "INSERT INTO functions VALUES ('os_start', 2147483648), ('os_tick', 2147487744),"
                                         " ('hidden', 2415919104);"
                                         "INSERT INTO files VALUES (1, '/os/kernel.c');"
                                         "INSERT INTO lines VALUES (1, 10, 2147483648), (1, 20, 2147487744);" +
                                             extraSql);
    const std::string command = "sqlite3 '" + db + "' < '" + sql + "'";
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return db;
}

} // namespace

TEST(SymbolDatabase, AddressesFromTheHighHalfAndTheGameRange)
{
    TempFolder folder;
    SymbolDatabase db;
    ASSERT_EQ(db.Open(MakeDatabase(folder)), 0);
    auto tick = db.Lookup("0x80001004", 30000);
    ASSERT_TRUE(tick) << "0x80001004 must be bound unsigned";
    EXPECT_EQ(tick->name, "os_tick");
    EXPECT_EQ(tick->file, "/os/kernel.c");
    EXPECT_EQ(tick->line, 20);
    EXPECT_FALSE(tick->isGame);
    auto start = db.Lookup("80000000", 30000);
    ASSERT_TRUE(start) << "a bare hexadecimal text";
    EXPECT_EQ(start->name, "os_start");
    auto last = db.Lookup("0xF0000000", 30000);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->name, "hidden") << "past the last function: the last function";
    EXPECT_FALSE(db.Lookup("0x7fffffff", 30000)) << "below every function: nothing";

    // The second argument decides which low addresses count as game code. With 30000, 0x100 does
    // and 0x60000010 does not; with 19999 it is the other way round. No row of the database covers
    // either address.
    auto game = db.Lookup("0x00000100", 30000);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->name, "<Choose game ELF for symbol>");
    EXPECT_EQ(game->file, "unknown");
    EXPECT_TRUE(game->isGame);
    EXPECT_FALSE(db.Lookup("0x60000010", 30000)) << "the old game range is below the OS now";
    EXPECT_TRUE(db.Lookup("0x60000010", 19999)->isGame);
    EXPECT_FALSE(db.Lookup("0x00000100", 19999)) << "below 20000 low addresses are not game code";

    // Besides empty and non-hexadecimal texts, this covers trailing text after a valid number, 17
    // digits that overflow 64 bits, and 2^63, one more than SQLite's signed integers can hold.
    for (const char* bad : {"", "0x", "xyz", "0x1; DROP TABLE functions", "0x12345678901234567", "0x8000000000000000"})
        EXPECT_FALSE(db.Lookup(bad, 30000)) << bad;
    EXPECT_TRUE(db.Lookup("0x80001004", 30000)) << "the tables are still there";
}

TEST(SymbolDatabase, OpenFailuresAndMissingTables)
{
    RecordingLog log;
    wxLog* previous = wxLog::SetActiveTarget(&log);
    TempFolder folder;
    SymbolDatabase db;
    // SQLite can create a missing file when it opens one; here a missing file has to be reported
    // as an error.
    EXPECT_NE(db.Open(folder.path + "/none.db"), 0);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(db.Lookup("0x80001004", 30000));
    // A database without the line table: looked-up functions have no file.
    const std::string path = folder.path + "/partial.db";
    // The SQL sits inside single quotes for the shell, so the value is written "f"; SQLite takes a
    // double-quoted word that names no column as a string.
    ASSERT_EQ(std::system(("sqlite3 '" + path + "' 'CREATE TABLE functions (name TEXT, low INTEGER);"
                                                "INSERT INTO functions VALUES (\"f\", 1);'")
                              .c_str()),
              0);
    ASSERT_EQ(db.Open(path), 0);
    // Function f starts at 1 and so lies below this address, but without the line table the whole
    // lookup comes back empty, even though Open returned 0.
    EXPECT_FALSE(db.Lookup("0x80000000", 30000));
    // Flush while the recorder is still the target, then put the old one back before the recorder
    // on this stack frame is destroyed.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
    auto has = [&](const std::string& prefix) {
        for (const auto& m : log.messages)
            if (m.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("Error opening symbol DB result code: "));
    EXPECT_TRUE(has("error preparing line lookup query result code: "));
    EXPECT_TRUE(has("Error binding function query (line)"));
}

TEST(Addr2LineChildThreads, AnswersInOrderAndArgumentsAsAList)
{
    TempFolder folder;
    // Replies name the argument vector, so a split path would show.
    const std::string tool = folder.Write("bin dir/arm-none-eabi-addr2line",
                                          "#!/bin/sh\n[ \"$1 $2 $4\" = \"-f -e -p\" ] || exit 3\n"
                                          "while read a; do echo \"fn_$a at $3:42\"; done\n",
                                          true);
    // The file is empty because the script merely echoes its path. Were that path split at the
    // blank, $4 would no longer be -p and the script would exit with 3.
    const std::string elf = folder.Write("my game/game.elf", "");
    std::atomic<int> ends{0}, code{-1};
    std::atomic<pid_t> endedPid{0};
    {
        Addr2LineChild child;
        ASSERT_TRUE(child.Start(tool, elf, [&](pid_t pid, int exitCode, const std::string&) {
            endedPid = pid;
            code = exitCode;
            // Counted last: once waitFor sees it, the pid and exit code are already stored.
            ++ends;
        }));
        EXPECT_EQ(child.Lookup("0x80000010", kAnswerMs), "fn_0x80000010 at " + elf + ":42");
        EXPECT_EQ(child.Lookup("0x20", kAnswerMs), "fn_0x20 at " + elf + ":42");
        const pid_t pid = child.Pid();
        // End of input makes the script's read fail, which ends its loop with exit code 0. The pid
        // is taken beforehand, while the child still runs.
        child.CloseInput();
        EXPECT_FALSE(child.Lookup("0x30", 100)) << "no input: no lookup";
        waitFor([&] { return ends != 0; });
        EXPECT_EQ(endedPid.load(), pid);
    }
    // Checked after the child object is gone, so a second callback from its destructor would show
    // up as 2.
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(code.load(), 0);
}

TEST(Addr2LineChildThreads, ALateAnswerIsNeverTakenForTheNextAddress)
{
    TempFolder folder;
    // The first answer waits for a file the test makes once that lookup
    // has given up: a lookup that waited for it would never return.
    const std::string gate = folder.path + "/gate";
    const std::string tool = folder.Write("arm-none-eabi-addr2line",
                                          "#!/bin/sh\nread a; while [ ! -e '" + gate +
                                              "' ]; do sleep 0.01; done; echo \"late_$a at x.c:1\"\n"
                                              "while read a; do echo \"fn_$a at y.c:2\"; done\n",
                                          true);
    Addr2LineChild child;
    ASSERT_TRUE(child.Start(tool, "/nonexistent.elf", nullptr));
    EXPECT_FALSE(child.Lookup("0xA", 100)) << "a real time-out";
    folder.Write("gate", "");
    // The script now writes late_0xA first and fn_0xB after it, so this lookup has to drop one
    // stale line before it takes its own answer.
    EXPECT_EQ(child.Lookup("0xB", kAnswerMs), "fn_0xB at y.c:2");
    EXPECT_EQ(child.Lookup("0xC", kAnswerMs), "fn_0xC at y.c:2");
}

TEST(Addr2LineChildThreads, SilenceErrorsAndToolsThatAreNotPrograms)
{
    TempFolder folder;
    const std::string silent = folder.Write("silent", "#!/bin/sh\nwhile read a; do :; done\n", true);
    {
        Addr2LineChild child;
        ASSERT_TRUE(child.Start(silent, "x.elf", nullptr));
        EXPECT_FALSE(child.Lookup("0x1", 150));
        EXPECT_FALSE(child.Lookup("0x2", 150));
    }
    // A child that never reads: the writes give up in time and end its input.
    const std::string deaf = folder.Write("deaf", "#!/bin/sh\nexec sleep 30\n", true);
    {
        Addr2LineChild child;
        ASSERT_TRUE(child.Start(deaf, "x.elf", nullptr));
        // Up to 200 writes of 4000 characters, some 800 KB, are meant to exceed what the socket
        // buffers. The loop stops as soon as the input is closed.
        const std::string longAddress(4000, 'f');
        for (int i = 0; i < 200 && child.HasInput(); i++)
            child.Lookup(longAddress, 20);
        EXPECT_FALSE(child.HasInput()) << "the socket filled up";
    }
    // A child that ignores the end of its input is stopped when it goes.
    const std::string stubborn = folder.Write("stubborn", "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n", true);
    {
        Addr2LineChild child;
        // Neither end of input nor SIGTERM ends this script. Leaving the block is the check: a
        // destructor that relied on those alone would wait forever.
        ASSERT_TRUE(child.Start(stubborn, "x.elf", nullptr));
    }
    const std::string failing = folder.Write("failing", "#!/bin/sh\necho 'cannot open x.elf' >&2\nexit 1\n", true);
    std::atomic<int> code{-1};
    std::string errorLine;
    std::atomic<bool> ended{false};
    {
        Addr2LineChild child;
        ASSERT_TRUE(child.Start(failing, "x.elf", [&](pid_t, int c, const std::string& line) {
            errorLine = line;
            code = c;
            // Set last, because errorLine is a plain string: the atomic store makes it visible to
            // the thread that waits for this flag.
            ended = true;
        }));
        waitFor([&] { return ended.load(); });
        EXPECT_FALSE(child.Lookup("0x1", 100)) << "an ended child answers nothing";
    }
    EXPECT_EQ(code.load(), 1);
    EXPECT_EQ(errorLine, "cannot open x.elf");

    const std::string plain = folder.Write("plain", "#!/bin/sh\necho hi\n", false);
    // A folder normally has its execute bits set, so a permission check alone would accept it as a
    // program.
    fs::create_directories(folder.path + "/adir");
    for (const std::string& tool : {plain, folder.path + "/adir", folder.path + "/missing", std::string()}) {
        EXPECT_FALSE(Addr2LineChild::IsRunnable(tool)) << tool;
        Addr2LineChild child;
        EXPECT_FALSE(child.Start(tool, "x.elf", nullptr)) << tool;
    }
}

TEST(Addr2LineChildThreads, TheHostToolNamesAFunctionOfThisProgram)
{
    const char* host = "/usr/bin/addr2line";
    if (!Addr2LineChild::IsRunnable(host))
        GTEST_SKIP() << "no addr2line";
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&VxSamplerKnownFunction), &info), 0);
    // A position-independent program is loaded at a varying base, while addr2line expects
    // addresses as stored in the file. Loaded at 0x555555554000, a function at 0x555555559120
    // becomes 0x5120.
    const uintptr_t offset = reinterpret_cast<uintptr_t>(&VxSamplerKnownFunction) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    char address[32];
    snprintf(address, sizeof address, "0x%zx", size_t(offset));
    TempFolder folder;
    const std::string link = folder.path + "/arm-none-eabi-addr2line";
    fs::create_symlink(host, link);
    Addr2LineChild child;
    // The link is resolved here because in the child /proc/self/exe would name the child's own
    // program.
    ASSERT_TRUE(child.Start(link, fs::read_symlink("/proc/self/exe").string(), nullptr));
    const auto answer = child.Lookup(address, 10000);
    ASSERT_TRUE(answer);
    // Just the start is compared, since the file and line that follow depend on how the test was
    // built.
    EXPECT_EQ(answer->rfind("VxSamplerKnownFunction at ", 0), 0u) << *answer;
}
