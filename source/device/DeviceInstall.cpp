// The install of a bundle on the device's data disk and the three waits for
// the device's USB changes. Host paths are handled as bytes (POSIX calls with
// *at and O_NOFOLLOW), texts for the console and log are made from them.
#include "device/DeviceInstall.h"
#include "console/ConsoleLog.h"
#include "device/DeviceConnection.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/log.h>
#include <wx/stopwatch.h>
#include <wx/time.h>

namespace {

// Mirrors a bundle folder onto the device's data disk in two passes over one shared walk, framed
// by polling waits. InstallVXX checks the name, waits for the disk, runs the delete pass, then the
// copy pass, and ends by ejecting. Deleting comes first because it removes a file standing where
// the bundle has a folder, or the reverse, which frees the place for the copy. Both passes map
// paths with MirrorPathOf and count errors instead of stopping. The waits take their limits from
// gWaitTimes.
DeviceWaitTimes gWaitTimes;

// Deep enough for any bundle; a deeper tree is a loop or an attack.
constexpr int MaxDepth = 128;

wxString Text(const std::string& bytes)
{
    wxString text = wxString::FromUTF8(bytes.c_str(), bytes.size());
    // FromUTF8 gives an empty string for invalid UTF-8. Latin-1 maps every byte to some character,
    // so a name in another encoding still shows up in the log; the result is for display and need
    // not convert back to the same bytes.
    if (text.empty() && !bytes.empty())
        text = wxString(bytes.c_str(), wxConvISO8859_1, bytes.size());
    return text;
}

std::string Bytes(const wxString& text) { return text.utf8_string(); }

std::string LastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// lstat describes a link itself, so the two checks below answer false for a link even when it
// points to a folder or file.
bool LStat(const std::string& path, struct stat* st) { return lstat(path.c_str(), st) == 0; }

bool IsRealFolder(const std::string& path)
{
    struct stat st;
    return LStat(path, &st) && S_ISDIR(st.st_mode);
}

bool IsRealFile(const std::string& path)
{
    struct stat st;
    return LStat(path, &st) && S_ISREG(st.st_mode);
}

// Creates the folder and its missing parents below base (which must exist);
// an existing component must be a real folder, never a link.
bool MakeFolders(const std::string& base, const std::string& relative)
{
    // For base "/d" and relative "Games/A" the loop makes "/d/Games", then "/d/Games/A"; start
    // then becomes 8, past the length of 7, and the loop ends. Empty parts from doubled slashes
    // are skipped.
    std::string path = base;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        if (part == "." || part == "..")
            return false;
        path += "/" + part;
        // EEXIST alone does not tell what stands there, so the check after it decides: a file or a
        // link at this place fails the call.
        if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (!IsRealFolder(path))
            return false;
    }
    return true;
}

// The entries of a folder opened without following links, "." and ".."
// left out; the folder stays open (Fd()) for the *at calls on them.
class FolderListing {
public:
    // The names are all read up front, so entries can be deleted while the caller goes through
    // them without disturbing a running readdir.
    explicit FolderListing(int fd) // takes fd over; a negative one lists nothing
    {
        if (fd < 0)
            return;
        dir = fdopendir(fd);
        if (!dir) {
            // A failed fdopendir leaves the descriptor with its caller, so it is closed here;
            // after success closedir in the destructor closes it.
            close(fd);
            return;
        }
        while (dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
    }
    ~FolderListing()
    {
        if (dir)
            closedir(dir);
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    bool Ok() const { return dir != nullptr; }
    // Call it only when Ok() is true, and use the descriptor only while this object lives.
    int Fd() const { return dirfd(dir); }
    std::vector<std::string> names;

private:
    DIR* dir = nullptr;
};

// Deletes depth-first, each name relative to its open parent folder, so a parent path that changes
// meanwhile cannot redirect the deletion. An entry that is already gone counts as removed.
bool RemoveAt(int parent, const char* name, int depth)
{
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // Links land here too and are unlinked themselves, because the stat above did not follow them.
    if (!S_ISDIR(st.st_mode))
        return unlinkat(parent, name, 0) == 0;
    if (depth > MaxDepth)
        return false;
    bool ok = true;
    {
        FolderListing folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.Ok())
            return false;
        // The recursive call stands left of the && so that it runs even after a failure: one
        // stubborn child does not keep its siblings from being removed.
        for (const std::string& child : folder.names)
            ok = RemoveAt(folder.Fd(), child.c_str(), depth + 1) && ok;
    }
    // The inner block has closed the folder by now, and rmdir works only on an empty one, so a
    // child left behind makes this fail as well.
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

// Holds one walk's state: the sink that gets the entries and the device and inode pairs of the
// folders entered so far. Each walk needs a fresh one, as folders in the set are refused.
struct Walker {
    vxTreeSink& sink;
    std::set<std::pair<dev_t, ino_t>> entered;

    // The root is the folder the user chose and may be reached through a
    // link; below it nothing is followed.
    bool Walk(const std::string& folder, int depth)
    {
        // Below the root O_NOFOLLOW repeats the link check at opening time: a folder swapped for a
        // link after it was examined fails to open.
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth > 0 ? O_NOFOLLOW : 0));
        if (fd < 0)
            return false;
        struct stat self;
        // insert reports false in second when the pair is already known, which stops a loop at its
        // first repeat. The listing does not own fd yet, so this path closes it by hand.
        if (fstat(fd, &self) != 0 || !entered.insert({self.st_dev, self.st_ino}).second) {
            close(fd);
            return false;
        }
        FolderListing listing(fd);
        if (!listing.Ok())
            return false;
        std::sort(listing.names.begin(), listing.names.end());
        for (const std::string& name : listing.names) {
            const std::string path = folder + "/" + name;
            struct stat st;
            if (fstatat(listing.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone meanwhile
            if (S_ISLNK(st.st_mode))
                sink.OnLink(path);
            else if (!S_ISDIR(st.st_mode))
                sink.OnFile(path);
            else if (sink.OnDir(path) == wxDIR_CONTINUE && depth < MaxDepth)
                Walk(path, depth + 1);
        }
        return true;
    }
};

// Copies contents and permission bits; the copy's time is the time of copying.
bool CopyFileBytes(const std::string& from, const std::string& to)
{
    const int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    // Whatever stands at the destination that is not a plain file (a link, a
    // fifo) goes first, so the open below can neither follow nor block on it.
    struct stat old;
    if (LStat(to, &old) && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode))
        unlink(to.c_str());
    // The file starts readable by its owner only; the source's permission bits follow once the
    // contents are written.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped: with
        // 65536 bytes read and 40000 written, the next call offers the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type. An explicit
    // fchmod is needed because the umask trims the mode given to open, and an existing file keeps
    // its old mode.
    if (fchmod(out, st.st_mode & 07777) != 0)
        ok = false;
    // Some file systems report a delayed write error only at close, so its result counts towards
    // success.
    if (close(out) != 0)
        ok = false;
    close(in);
    return ok;
}

// -1 earlier, 0 same, 1 later; an unreadable time is earlier than any other.
int CompareTimes(bool aOk, const timespec& a, bool bOk, const timespec& b)
{
    if (!aOk || !bOk)
        return aOk == bOk ? 0 : (aOk ? 1 : -1);
    // Nanoseconds matter only within the same second: 100 s + 0 ns against 100 s + 5 ns gives -1.
    if (a.tv_sec != b.tv_sec)
        return a.tv_sec < b.tv_sec ? -1 : 1;
    if (a.tv_nsec != b.tv_nsec)
        return a.tv_nsec < b.tv_nsec ? -1 : 1;
    return 0;
}

} // namespace

void SetDeviceWaitTimes(const DeviceWaitTimes& times) { gWaitTimes = times; }
DeviceWaitTimes GetDeviceWaitTimes() { return gWaitTimes; }

// ---- names ----

wxString BundleNameOf(const wxString& bundlePath)
{
    wxString path = bundlePath;
    // Both "/g/A/" and "/g/A//" end as "/g/A", giving "A". The length test leaves a lone "/"
    // standing for the root check below.
    while (path.length() > 1 && path.EndsWith("/"))
        path.RemoveLast();
    if (path == "/" || path.empty())
        return wxString();
    return path.AfterLast('/');
}

namespace {
bool IsControl(wxUniChar c)
{
    const wxUint32 code = c.GetValue();
    // Covers the C0 controls with newline and carriage return, DEL, and the C1 range; a letter
    // such as U+00E9 passes.
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}
} // namespace

wxString BadNameReason(const wxString& name)
{
    if (name.empty())
        return "it is empty";
    if (name == "." || name == "..")
        return "it would leave the Games folder";
    for (wxUniChar c : name) {
        if (c == '/')
            return "it would leave the Games folder";
        if (IsControl(c))
            return "it holds a control character";
    }
    return wxString();
}

wxString RunCommandFor(const wxString& devicePath)
{
    if (devicePath.empty())
        return wxString();
    for (wxUniChar c : devicePath)
        if (IsControl(c))
            return wxString();
    return "run " + devicePath;
}

// ---- walks ----

bool WalkFolder(const std::string& root, vxTreeSink& sink)
{
    Walker walker{sink, {}};
    return walker.Walk(root, 0);
}

// With walkRoot "/d/Games/A" and mirrorRoot "/b/A", the entry "/d/Games/A/img/x" becomes
// "/b/A/img/x". Works on the text alone and never touches the disk.
std::string MirrorPathOf(const std::string& entry, const std::string& walkRoot, const std::string& mirrorRoot)
{
    // The slash test tells a child from a sibling with the same beginning: "/d/Games/AB/x" starts
    // with "/d/Games/A", but the next character is "B".
    if (entry.size() <= walkRoot.size() + 1 || entry.compare(0, walkRoot.size(), walkRoot) != 0 ||
        entry[walkRoot.size()] != '/')
        return std::string();
    const std::string relative = entry.substr(walkRoot.size() + 1);
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return std::string();
        start = end + 1;
    }
    return mirrorRoot + "/" + relative;
}

bool RemoveTree(const std::string& path) { return RemoveAt(AT_FDCWD, path.c_str(), 0); }

// ---- the delete pass (walks the device copy) ----

wxDirTraverseResult vxDeleteTraverser::OnFile(const std::string& path)
{
    const std::string mirror = MirrorPathOf(path, walkRoot, mirrorRoot);
    // The bundle must hold a plain file at this place. A folder or link there also condemns the
    // device's file, which clears the way for the copy pass.
    if (mirror.empty() || !IsRealFile(mirror)) {
        progress.Pulse(wxString::Format("Deleting \"%s\" from Vantorix...", Text(LastComponent(path))));
        VXLogToConsole(1, wxString::Format("Local file doesn't exist, deleting `%s`", Text(path)));
        if (unlink(path.c_str()) != 0) {
            VXLogToConsole(3, wxString::Format("File deletion failed -> %s", Text(path)));
            errors++;
        }
    }
    progress.Yield();
    return wxDIR_CONTINUE;
}

wxDirTraverseResult vxDeleteTraverser::OnDir(const std::string& path)
{
    const std::string mirror = MirrorPathOf(path, walkRoot, mirrorRoot);
    if (!mirror.empty() && IsRealFolder(mirror)) {
        progress.Yield();
        return wxDIR_CONTINUE;
    }
    progress.Pulse(wxString::Format("Deleting \"%s\"...", Text(LastComponent(path))));
    VXLogToConsole(1, wxString::Format("Local dir doesn't exist, deleting `%s`", Text(path)));
    if (!RemoveTree(path)) {
        VXLogToConsole(3, wxString::Format("Directory deletion failed -> %s", Text(path)));
        errors++;
    }
    // The folder was removed whole, or counted as one error, so the walk must not enter it.
    return wxDIR_IGNORE;
}

// A link on the device is never a copy of ours: it goes, unfollowed.
void vxDeleteTraverser::OnLink(const std::string& path)
{
    VXLogToConsole(1, wxString::Format("Removing link `%s`", Text(path)));
    if (unlink(path.c_str()) != 0) {
        VXLogToConsole(3, wxString::Format("File deletion failed -> %s", Text(path)));
        errors++;
    }
    progress.Yield();
}

// ---- the copy pass (walks the bundle) ----

wxDirTraverseResult vxCopyTraverser::OnFile(const std::string& path)
{
    const std::string name = LastComponent(path);
    // Skipped files are neither copied nor counted as errors.
    if (name.compare(0, 2, "._") == 0)
        return wxDIR_CONTINUE;
    const std::string mirror = MirrorPathOf(path, walkRoot, mirrorRoot);
    if (mirror.empty()) {
        VXLogToConsole(4, wxString::Format("Copy file failed %s: the name leaves the game's folder", Text(path)));
        errors++;
        return wxDIR_CONTINUE;
    }
    struct stat device, bundle;
    if (LStat(mirror, &device) && S_ISREG(device.st_mode)) {
        const bool bundleOk = LStat(path, &bundle);
        // Equal or later on the device means up to date, since a copy carries the time it was
        // made. A device file from 200 s is kept against a bundle file from 100 s and replaced
        // once the bundle's is from 300 s. A missing device file goes straight to the copy.
        if (CompareTimes(true, device.st_mtim, bundleOk, bundle.st_mtim) >= 0) {
            progress.Yield();
            return wxDIR_CONTINUE;
        }
    }
    progress.Pulse(wxString::Format("Copying \"%s\" to Vantorix...", Text(name)));
    if (!CopyFileBytes(path, mirror)) {
        VXLogToConsole(3, wxString::Format("Copy file failed %s -> %s", Text(path.substr(walkRoot.size() + 1)),
                                           Text(mirror)));
        errors++;
    }
    progress.Yield();
    return wxDIR_CONTINUE;
}

wxDirTraverseResult vxCopyTraverser::OnDir(const std::string& path)
{
    const std::string mirror = MirrorPathOf(path, walkRoot, mirrorRoot);
    // The empty test must come first, as substr would throw on an empty mirror. For a mirrorRoot
    // "/d/Games/A" and mirror "/d/Games/A/img", the relative part is "img".
    if (mirror.empty() || !MakeFolders(mirrorRoot, mirror.substr(mirrorRoot.size() + 1))) {
        VXLogToConsole(3, wxString::Format("Directory creation failed %s -> %s", Text(path), Text(mirror)));
        errors++;
    }
    progress.Yield();
    // Entered either way: each file that cannot follow counts on its own.
    return mirror.empty() ? wxDIR_IGNORE : wxDIR_CONTINUE;
}

// Links are not copied: on the device they would point anywhere.
void vxCopyTraverser::OnLink(const std::string& path)
{
    VXLogToConsole(3, wxString::Format("Link not copied: %s", Text(path)));
    links++;
    progress.Yield();
}

// ---- waits ----

bool DeviceInstaller::WaitForDataDisk()
{
    if (!connection)
        return false;
    if (connection->IsDataDiskMounted())
        return true;
    connection->ShowDataDisk();
    const wxLongLong deadline = wxGetLocalTimeMillis() + gWaitTimes.dataDiskMs;
    for (;;) {
        if (wxGetLocalTimeMillis() >= deadline)
            return false;
        progress.Pulse("Waiting for Vantorix disk...");
        if (connection->IsDataDiskMounted())
            return true;
        // The yield lets the event loop run on this same thread, where the connection takes in the
        // news of a mounted disk.
        progress.Yield();
    }
}

// Repeats the request until the disk is gone; with no connection or no mounted disk there is
// nothing to do and it succeeds. The default 30000 ms with 500 ms pauses allows at most about 60
// requests.
bool DeviceInstaller::EjectDataDisk()
{
    if (!connection || !connection->IsDataDiskMounted())
        return true;
    const wxLongLong deadline = wxGetLocalTimeMillis() + gWaitTimes.ejectMs;
    for (;;) {
        if (wxGetLocalTimeMillis() >= deadline)
            return false;
        progress.Pulse("Ejecting Vantorix...");
        connection->EjectDisk();
        // The sleep blocks the GUI thread, so the pause must stay short; the yield after it lets
        // waiting events in before the disk is checked again.
        std::this_thread::sleep_for(std::chrono::milliseconds(gWaitTimes.ejectPauseMs));
        progress.Yield();
        if (!connection->IsDataDiskMounted())
            return true;
    }
}

bool DeviceInstaller::WaitForDevice()
{
    if (!connection)
        return false;
    const wxLongLong deadline = wxGetLocalTimeMillis() + gWaitTimes.deviceMs;
    for (;;) {
        if (wxGetLocalTimeMillis() >= deadline)
            return false;
        progress.Pulse("Waiting for Vantorix...");
        // Passing true searches afresh in each round, so this wait does not depend on a change
        // being announced.
        if (connection->HasSerialPort(true))
            return true;
        progress.Yield();
    }
}

// ---- the install ----

bool DeviceInstaller::InstallVXX(const wxString& bundlePath)
{
    const wxString name = BundleNameOf(bundlePath);
    if (name.empty())
        return true;
    const wxString bad = BadNameReason(name);
    if (!bad.empty()) {
        VXLogToConsole(4, wxString::Format("Copying \"%s\" failed: %s", name, bad));
        return false;
    }
    std::string bundle = Bytes(bundlePath);
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    bool result = false;
    if (WaitForDataDisk()) {
        wxStopWatch watch;
        const std::string disk = Bytes(connection->GetDiskPath(true));
        const std::string games = disk + "/Games";
        const std::string destination = games + "/" + Bytes(name);
        // The destination must be real folders on the disk: a link there
        // would carry the copy, or the delete pass, anywhere on this machine.
        struct stat st;
        std::string notFolder;
        // Checks the parent first: were "Games" a link, looking at the destination would already
        // pass through it. Missing folders are fine, as MakeFolders creates them below.
        if (LStat(games, &st) && !S_ISDIR(st.st_mode))
            notFolder = games;
        else if (LStat(destination, &st) && !S_ISDIR(st.st_mode))
            notFolder = destination;
        if (disk.empty()) {
            VXLogToConsole(4, wxString::Format("Copying \"%s\" failed: the device disk is gone", name));
        } else if (!notFolder.empty()) {
            VXLogToConsole(4, wxString::Format("Copying \"%s\" failed: %s is not a folder on the device disk",
                                               name, Text(notFolder)));
        } else {
            // A first install has no device copy yet and skips the delete pass.
            if (IsRealFolder(destination)) {
                progress.Pulse(wxString::Format("Deleting \"%s\"...", name));
                // The walk root is the device folder and the mirror root the bundle; the copier
                // further down takes them the other way round. Both keep a reference to this
                // object's progress, so they must not outlive the installer.
                vxDeleteTraverser remover(destination, bundle, progress);
                WalkFolder(destination, remover);
                wxLogMessage("Deletion Complete (%d errors)", remover.errors);
                result = remover.errors == 0;
            }
            if (MakeFolders(disk, "Games/" + Bytes(name))) {
                progress.Pulse(wxString::Format("Copying \"%s\" to Vantorix...", name));
                vxCopyTraverser copier(bundle, destination, progress);
                WalkFolder(bundle, copier);
                wxLogMessage("Installation Complete (%d errors)", copier.errors);
                result = copier.errors == 0;
            } else {
                VXLogToConsole(4, wxString::Format("Copying \"%s\" failed", name));
            }
            progress.Pulse("Copy complete.");
            const long ms = watch.Time();
            // Prints hundredths, cut off and not rounded: 12345 ms gives 12 and 345 / 10 = 34,
            // shown as 12.34.
            wxLogMessage("Copying finished in %ld.%02ld seconds", ms / 1000, (ms % 1000) / 10);
        }
    }
    // Runs after a failed wait or copy too, so a disk that is still mounted does not stay behind;
    // its own outcome does not change the result.
    EjectDataDisk();
    return result;
}
