// The foundation layer's test harness (see foundation_harness.h).
#include "harness/foundation_harness.h"

#include "foundation/platform.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vxh {

// mkdtemp replaces the XXXXXX in place, so it gets a writable, null-terminated copy of the
// pattern, and the final name is read back from that buffer.
TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "vxtest-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// The path must not start with a slash: joining an absolute path would replace the root instead of
// extending it.
std::string TempDir::mkdirs(const std::string& relative) const
{
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p);
    return p.string();
}

std::string TempDir::writeFile(const std::string& relative, const std::string& bytes) const
{
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are handed over
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

namespace {
// The hooks are plain functions without a context argument, so the captured state sits at file
// scope and is shared by all LogCapture objects; the mutex guards both variables.
std::mutex logMutex;
std::vector<LogLine> capturedLines;
int errorHooks = 0;

void sink(int level, const char* text)
{
    std::lock_guard<std::mutex> g(logMutex);
    capturedLines.push_back({level, text});
}

void errorHook(int value)
{
    std::lock_guard<std::mutex> g(logMutex);
    if (value == 1) ++errorHooks;
}
}  // namespace

LogCapture::LogCapture()
{
    // Clearing before the hooks are installed drops what an earlier capture left, since the
    // destructor keeps it.
    clear();
    platform_setConsoleSink(sink);
    platform_setErrorHook(errorHook);
}

LogCapture::~LogCapture()
{
    platform_setConsoleSink(nullptr);
    platform_setErrorHook(nullptr);
}

std::vector<LogLine> LogCapture::lines() const
{
    std::lock_guard<std::mutex> g(logMutex);
    return capturedLines;
}

bool LogCapture::contains(int level, const std::string& text) const
{
    std::lock_guard<std::mutex> g(logMutex);
    for (const LogLine& l : capturedLines)
        if (l.level == level && l.text == text) return true;
    return false;
}

int LogCapture::errorHookCalls() const
{
    std::lock_guard<std::mutex> g(logMutex);
    return errorHooks;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> g(logMutex);
    capturedLines.clear();
    errorHooks = 0;
}

}  // namespace vxh
