// Reading a source file for the debug client, confined to the session's folders.
#include "debugger/DebuggerSourceFile.h"
#include "debugger/DebugAdapterFraming.h"
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Reads a source file into normalized text for the client and works out session folders.
// ReadSourceFile resolves the path, tests it against the roots with IsInside, then loads the
// bytes; IsUTF8 decides whether Latin1ToUTF8 converts them. SessionFolder stands apart and works
// mostly on the path's text, without resolving links.
bool IsUTF8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow: 0xC3 >> 5 is 6, so one; a stray 0x80 matches
        // nothing and gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // 0xC0 and 0xC1 could only start overlong forms, bytes above 0xF4 lie beyond Unicode, and
        // the last test catches a sequence cut off by the end.
        if (extra < 0 || (c >= 0xc0 && c < 0xc2) || c > 0xf4 || i + size_t(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + size_t(k)]) & 0xc0) != 0x80)
                return false;
        i += size_t(extra) + 1;
    }
    return true;
}

std::string Latin1ToUTF8(const std::string& s)
{
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // For 0xE9 this gives 0xC3 and then 0xA9.
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// Expects file in canonical form. Comparing whole components keeps "/a/game2" out of "/a/game".
bool IsInside(const fs::path& file, const std::string& root)
{
    if (root.empty())
        return false;
    std::error_code ec;
    fs::path folder(root);
    if (!fs::is_directory(folder, ec))
        folder = folder.parent_path();
    const fs::path resolved = fs::canonical(folder, ec);
    if (ec)
        return false;
    auto f = file.begin();
    for (auto r = resolved.begin(); r != resolved.end(); ++r, ++f)
        if (f == file.end() || *f != *r)
            return false;
    return true;
}

} // namespace

std::string ReadSourceFile(const std::string& path, const std::vector<std::string>& roots, std::string& content)
{
    std::error_code ec;
    const fs::path requested(path);
    if (path.empty() || !fs::exists(requested, ec))
        return "Source path not found for \"" + path + "\".";
    const fs::path resolved = fs::canonical(requested, ec);
    bool allowed = false;
    if (!ec)
        for (const std::string& root : roots)
            allowed = allowed || IsInside(resolved, root);
    if (!allowed)
        return "Source path \"" + path + "\" is outside the game, source and SDK folders.";
    // A failed size query returns the largest value, so it is refused here too.
    if (!fs::is_regular_file(resolved, ec) || fs::file_size(resolved, ec) > DebugAdapterFraming::kMaxBody)
        return "Could not open file.";
    std::ifstream in(resolved, std::ios::binary);
    if (!in)
        return "Could not open file.";
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return "Could not open file.";
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    if (!IsUTF8(text))
        text = Latin1ToUTF8(text);
    content.clear();
    content.reserve(text.size() + 1);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        size_t lineEnd = end;
        // Takes off one "\r", so "a\r\nb" becomes "a\nb\n".
        if (lineEnd > start && text[lineEnd - 1] == '\r')
            --lineEnd;
        content.append(text, start, lineEnd - start);
        content += '\n';
        start = end + 1;
    }
    return std::string();
}

std::string SessionFolder(const std::string& path)
{
    if (path.empty())
        return path;
    const fs::path normal = fs::path(path).lexically_normal();
    std::string folder = normal.string();
    std::error_code ec;
    // "/p/x/../src/main.lua" becomes "/p/src/main.lua" and, not being a folder, "/p/src". A bare
    // file name gives "".
    if (folder.back() != '/' && !fs::is_directory(normal, ec))
        folder = normal.parent_path().string();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}
