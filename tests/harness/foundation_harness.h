// The foundation layer's part of the test harness: temporary folders and a
// capture of the console sink and the error hook. Needs no layer above the
// foundation; the headless runtime (runtime_harness.h) builds on it.
#pragma once

#include <string>
#include <vector>

namespace vxh {

// A folder under the system temp dir, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Creates a folder (and its parents) below the root; returns its full path.
    std::string mkdirs(const std::string& relative) const;
    std::string writeFile(const std::string& relative, const std::string& bytes) const;

private:
    std::string path_;
};

struct LogLine {
    int level;
    std::string text;
};

// Captures every log line through the console sink while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> lines() const;
    bool contains(int level, const std::string& text) const;
    int errorHookCalls() const;
    void clear();
};

}  // namespace vxh
