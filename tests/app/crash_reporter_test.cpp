// The crash-report layer: a fatal signal leaves a report with a backtrace in
// a private folder; reports go out only while "SendCrashReport" allows it.
#include "app/CrashReporter.h"
#include "loopback_server.h"
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <wx/fileconf.h>

namespace fs = std::filesystem;

namespace {
// Points XDG_CACHE_HOME at an empty folder for as long as the object lives, then restores the
// variable and deletes the folder. A test makes it before fork(), so the child inherits the
// variable and its report lands where the parent looks for it.
struct CacheHome {
    fs::path path;
    std::string saved;
    // The process id keeps parallel runs of the program apart. Within one process the path is the
    // same each time, so two of these must not be alive together; remove_all clears what an
    // earlier process with the same id may have left.
    CacheHome() : path(fs::temp_directory_path() / ("vx_crash_" + std::to_string(getpid())))
    {
        fs::remove_all(path);
        fs::create_directories(path);
        if (const char* old = getenv("XDG_CACHE_HOME"))
            saved = old;
        setenv("XDG_CACHE_HOME", path.c_str(), 1);
    }
    ~CacheHome()
    {
        // An empty saved string means the variable was unset or empty before, and both end as
        // unset.
        if (saved.empty()) unsetenv("XDG_CACHE_HOME"); else setenv("XDG_CACHE_HOME", saved.c_str(), 1);
        fs::remove_all(path);
    }
    fs::path Folder() const { return path / "Vantorix Simulator" / "crashes"; }
    // Counts only names that start with "crash-", so other files in the folder don't disturb the
    // expected numbers. A folder that doesn't exist yet gives an empty list; the order is that of
    // the directory iterator.
    std::vector<fs::path> Reports() const
    {
        std::vector<fs::path> out;
        if (fs::exists(Folder()))
            for (auto& e : fs::directory_iterator(Folder()))
                if (e.path().filename().string().rfind("crash-", 0) == 0)
                    out.push_back(e.path());
        return out;
    }
};

void WithSendSetting(bool send)
{
    auto* config = new wxFileConfig("x", "y", "", "", 0);
    config->Write("SendCrashReport", send);
    // Set() hands back the previous config, which the caller then owns, so each call frees the one
    // before it. The last one stays installed until a test takes it out.
    delete wxConfigBase::Set(config);
}
}

TEST(CrashReporter, FatalSignalWritesAReportInAPrivateFolder)
{
    // SIGTRAP is how a fatal GLib error ends the process.
    for (int sig : {SIGSEGV, SIGTRAP}) {
        CacheHome home;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(sig, SIG_DFL); // no sanitizer handler behind ours: die by the signal
            InitCrashReporter();
            raise(sig);
            // _exit runs no destructors, so a child that got this far would not delete the cache
            // folder the parent is about to read.
            _exit(0); // not reached
        }
        int status = 0;
        waitpid(child, &status, 0);
        // The report must not swallow the signal: the child still has to die by that same signal,
        // not exit with a code.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        struct stat st;
        ASSERT_EQ(stat(home.Folder().c_str(), &st), 0);
        // The mask drops the file type bits; 0700 leaves access to the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        auto reports = home.Reports();
        ASSERT_EQ(reports.size(), 1u) << sig;
        std::ifstream in(reports[0]);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("release: vantorix-simulator@3.1.2"), std::string::npos);
        // The line end makes the number match whole: without it, a search for signal 5 would also
        // accept 50.
        EXPECT_NE(text.find("signal: " + std::to_string(sig) + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("#0 0x"), std::string::npos) << text;

        // The next start is told the last run crashed; the start after is not,
        // though the report is still waiting to be sent.
        InitCrashReporter();
        EXPECT_TRUE(CrashReporter_PreviousRunCrashed());
        InitCrashReporter();
        EXPECT_FALSE(CrashReporter_PreviousRunCrashed());
        EXPECT_EQ(home.Reports().size(), 1u);
        CrashReporter_Close();
    }
}

TEST(CrashReporter, TheHandlerItReplacedStillGetsTheSignal)
{
    CacheHome home;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Status 42 can only come from this earlier handler, since a raise() that returned would
        // lead to _exit(0). The report counted below shows that the reporter did its own work as
        // well.
        signal(SIGBUS, [](int) { _exit(42); });
        InitCrashReporter();
        raise(SIGBUS);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
    EXPECT_EQ(home.Reports().size(), 1u);
}

TEST(CrashReporter, ReportsAreSentOnlyWhenAllowed)
{
    CacheHome home;
    InitCrashReporter(); // finds the folder under this cache home
    fs::create_directories(home.Folder());
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything is sent.
    std::ofstream(home.Folder() / "crash-1-1.txt") << "report one";

    WithSendSetting(true);
    EXPECT_TRUE(CrashReportBeforeSend());
    LoopbackServer server(200, "ok");
    EXPECT_EQ(CrashReporter_SendPendingNow(server.Url("/report"), CrashReportBeforeSend()), 1);
    EXPECT_TRUE(home.Reports().empty());

    std::ofstream(home.Folder() / "crash-2-2.txt") << "report two";
    WithSendSetting(false);
    EXPECT_FALSE(CrashReportBeforeSend());
    EXPECT_EQ(CrashReporter_SendPendingNow(server.Url("/report"), CrashReportBeforeSend()), 0);
    EXPECT_TRUE(home.Reports().empty()); // dropped, not kept
    // The server lives through both calls, so a single entry shows that the second report never
    // reached it.
    ASSERT_EQ(server.received.size(), 1u);
    EXPECT_EQ(server.received[0], "report one");
    CrashReporter_Close();
    // Takes out the config left by WithSendSetting and frees it, so later tests don't inherit its
    // setting.
    delete wxConfigBase::Set(nullptr);
}

TEST(CrashReporter, UploadAddressMustBeSecureOrLoopback)
{
    EXPECT_TRUE(CrashReportURLAllowed("https://reports.example/api"));
    EXPECT_TRUE(CrashReportURLAllowed("http://127.0.0.1:9000/x"));
    EXPECT_FALSE(CrashReportURLAllowed("http://reports.example/api"));
    EXPECT_FALSE(CrashReportURLAllowed("file:///tmp/x"));
    EXPECT_FALSE(CrashReportURLAllowed(""));
}
