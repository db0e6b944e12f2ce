// The signal handler only uses what is prepared beforehand (folder path,
// texts) and async-signal-safe calls plus libunwind's local unwinder, then
// passes the signal on to the handler it replaced (or the default action), so
// the process still dies as it would have.
#define UNW_LOCAL_ONLY
#include "app/CrashReporter.h"
#include "app/AppVersion.h"
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <libunwind.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/config.h>

namespace {

char reportFolder[4096];
// SIGTRAP: a fatal GLib error ends the process with it.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];
bool installed = false;
bool previousRunCrashed = false;
#define kCrashMarker "last-run-crashed"
std::thread uploader;
std::vector<char> altStack;

// Creates path (one level) with mode 0700, or accepts an existing real
// folder that we own; makes it 0700 in either case.
bool MakePrivateFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

std::string FindReportFolder()
{
    std::string base;
    if (const char* cache = getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        base = cache;
    else if (const char* home = getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.cache";
    else
        return std::string();
    mkdir(base.c_str(), 0700); // the cache root may be shared with other programs: leave its mode
    std::string app = base + "/" VX_APP_NAME;
    std::string crashes = app + "/crashes";
    if (!MakePrivateFolder(app) || !MakePrivateFolder(crashes))
        return std::string();
    return crashes;
}

void PutText(int fd, const char* text) { ssize_t r = write(fd, text, strlen(text)); (void)r; }

void PutNumber(int fd, unsigned long long v, int base = 10)
{
    char buf[32];
    int i = sizeof buf;
    buf[--i] = 0;
    do {
        buf[--i] = "0123456789abcdef"[v % unsigned(base)];
        v /= unsigned(base);
    } while (v && i > 0);
    PutText(fd, buf + i);
}

void WriteReport(int sig)
{
    if (!reportFolder[0])
        return;
    char path[sizeof reportFolder + 64];
    char* p = path;
    auto append = [&](const char* s) { while (*s && p < path + sizeof path - 1) *p++ = *s++; };
    auto appendNumber = [&](unsigned long long v) {
        char digits[24];
        int n = 0;
        do { digits[n++] = char('0' + v % 10); v /= 10; } while (v && n < 24);
        while (n && p < path + sizeof path - 1) *p++ = digits[--n];
    };
    // The marker tells the next start, once, that this run crashed: reports
    // may stay on disk for a long time when none can be sent.
    append(reportFolder);
    append("/" kCrashMarker);
    *p = 0;
    int marker = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker >= 0)
        close(marker);
    p = path;
    append(reportFolder);
    append("/crash-");
    appendNumber((unsigned long long)time(nullptr));
    append("-");
    appendNumber((unsigned long long)getpid());
    append(".txt");
    *p = 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    PutText(fd, "release: vantorix-simulator@" VX_RELEASE "\nVersion: " VX_RELEASE "\nBuild: " VX_BUILD "\nsignal: ");
    PutNumber(fd, (unsigned long long)sig);
    PutText(fd, "\nbacktrace:\n");
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0) {
        for (int frame = 0; frame < 64 && unw_step(&cursor) > 0; ++frame) {
            unw_word_t ip = 0, offset = 0;
            unw_get_reg(&cursor, UNW_REG_IP, &ip);
            char name[256];
            PutText(fd, "#");
            PutNumber(fd, (unsigned long long)frame);
            PutText(fd, " 0x");
            PutNumber(fd, (unsigned long long)ip, 16);
            if (unw_get_proc_name(&cursor, name, sizeof name, &offset) == 0) {
                PutText(fd, " ");
                PutText(fd, name);
                PutText(fd, "+0x");
                PutNumber(fd, (unsigned long long)offset, 16);
            }
            PutText(fd, "\n");
        }
    }
    close(fd);
}

void OnFatalSignal(int sig)
{
    static std::atomic<bool> busy{false};
    if (!busy.exchange(true))
        WriteReport(sig);
    // Hand the signal to whoever had it before (the default action, or a
    // sanitizer's report): restore that and raise again; it is delivered as
    // soon as this handler returns.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        if (kSignals[i] == sig)
            sigaction(sig, &previous[i], nullptr);
    raise(sig);
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

bool Upload(const std::string& url, const std::string& file)
{
    FILE* f = fopen(file.c_str(), "rb");
    if (!f)
        return false;
    std::string body;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && body.size() < (1u << 20))
        body.append(buf, n);
    fclose(f);
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/plain");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    long status = 0;
    bool ok = curl_easy_perform(curl) == CURLE_OK &&
              curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 && status < 300;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return ok;
}

std::vector<std::string> PendingReports()
{
    std::vector<std::string> files;
    if (!reportFolder[0])
        return files;
    if (DIR* d = opendir(reportFolder)) {
        while (dirent* e = readdir(d))
            if (strncmp(e->d_name, "crash-", 6) == 0)
                files.push_back(std::string(reportFolder) + "/" + e->d_name);
        closedir(d);
    }
    return files;
}

} // namespace

std::string CrashReportFolder() { return reportFolder; }

bool CrashReporter_PreviousRunCrashed() { return previousRunCrashed; }

void InitCrashReporter()
{
    const std::string folder = FindReportFolder();
    snprintf(reportFolder, sizeof reportFolder, "%s", folder.size() < sizeof reportFolder ? folder.c_str() : "");
    previousRunCrashed = reportFolder[0] && unlink((std::string(reportFolder) + "/" kCrashMarker).c_str()) == 0;
    if (installed)
        return;
    // A stack of its own, so a stack overflow can still be reported.
    altStack.resize(64 * 1024);
    stack_t ss{};
    ss.ss_sp = altStack.data();
    ss.ss_size = altStack.size();
    sigaltstack(&ss, nullptr);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        struct sigaction sa{};
        sa.sa_handler = OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK;
        sigaction(kSignals[i], &sa, &previous[i]);
    }
    installed = true;
}

bool CrashReportBeforeSend()
{
    // wxConfigBase::Get creates the default configuration when none is set.
    wxConfigBase* config = wxConfigBase::Get();
    bool send = true;
    if (config)
        config->Read("SendCrashReport", &send, true);
    return send;
}

bool CrashReportURLAllowed(const std::string& url)
{
    if (url.rfind("https://", 0) == 0)
        return url.size() > 8;
    for (const char* local : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/"})
        if (url.rfind(local, 0) == 0)
            return true;
    return false;
}

int CrashReporter_SendPendingNow(const std::string& url, bool send)
{
    int sent = 0;
    for (const std::string& file : PendingReports()) {
        if (!send) {
            unlink(file.c_str()); // dropped, as the user asked
            continue;
        }
        if (CrashReportURLAllowed(url) && Upload(url, file)) {
            unlink(file.c_str());
            ++sent;
        }
    }
    return sent;
}

void CrashReporter_SendPending()
{
    if (uploader.joinable() || PendingReports().empty())
        return;
    wxString configured = VX_CRASH_REPORT_URL;
    if (wxConfigBase* config = wxConfigBase::Get())
        config->Read("CrashReportURL", &configured, configured);
    const std::string url = configured.utf8_string();
    // The setting is read here on the GUI thread; the worker only uploads.
    const bool send = CrashReportBeforeSend();
    if (!send) {
        CrashReporter_SendPendingNow(url, false);
        return;
    }
    uploader = std::thread([url] { CrashReporter_SendPendingNow(url, true); });
}

void CrashReporter_Close()
{
    if (uploader.joinable())
        uploader.join();
    if (!installed)
        return;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        sigaction(kSignals[i], &previous[i], nullptr);
    installed = false;
}
