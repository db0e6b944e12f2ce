// Finding the device: its serial port and disk partition by USB ids through
// udev, the partition's mount directory through the mount table, and the
// disk's eject through GIO. The searches run on the device watcher's thread
// when the udev monitor or the mount table says something changed; the
// backend is swappable so that tests need no USB hardware.
#include "VantorixSerial.h"
#include "DeviceWatcher.h"
#include <fcntl.h>
#include <gio/gio.h>
#include <libudev.h>
#include <mntent.h>
#include <mutex>
#include <sys/epoll.h>
#include <unistd.h>
#include <wx/log.h>

namespace {

// Answers where the device's serial port and disk are by listing udev devices, matching them
// against the configured ids and, for the disk, looking its partition up in the mount table. The
// ids, the backend and the last disk label are shared between threads under one mutex, and each
// search works on copies so the lock is not held during slow system calls. The default backend
// uses udev and GIO, and its monitor gives the watcher's thread one descriptor to sleep on.
// Replacing the backend also tells the running watchers to reopen their monitors.
std::mutex gStateMutex; // ids, backend and label: set by tests and settings, read by the searches
VantorixDeviceIds gIds;
wxString gDiskLabel;

std::string Property(udev_device* device, const char* name)
{
    // udev returns null for a property the device lacks, and a std::string must not be built from
    // null. The copy also outlives the device reference, which the caller drops soon after.
    const char* value = udev_device_get_property_value(device, name);
    return value ? value : "";
}

// Appends to out without clearing it. False means that no udev context could be made; finding no
// devices is still true.
bool UdevEnumerate(const char* subsystem, std::vector<VantorixUdevDevice>& out)
{
    udev* context = udev_new();
    if (!context)
        return false;
    udev_enumerate* enumeration = udev_enumerate_new(context);
    if (enumeration) {
        udev_enumerate_add_match_subsystem(enumeration, subsystem);
        udev_enumerate_scan_devices(enumeration);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration))
        {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            // A device can be unplugged between the scan and this lookup, so a missing one is
            // skipped.
            if (!device)
                continue;
            out.push_back({Property(device, "ID_VENDOR_ID"), Property(device, "ID_MODEL_ID"),
                           Property(device, "DEVNAME"), Property(device, "DEVTYPE"), Property(device, "ID_FS_LABEL")});
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumeration);
    }
    udev_unref(context);
    return true;
}

bool GioEject(const std::string& mountDirectory)
{
    // The monitor, each mount in the list and each root are references owned here, so every one is
    // released below, also after a match.
    GVolumeMonitor* monitor = g_volume_monitor_get();
    GList* mounts = g_volume_monitor_get_mounts(monitor);
    bool found = false;
    for (GList* item = mounts; item && !found; item = item->next) {
        GMount* mount = G_MOUNT(item->data);
        GFile* root = g_mount_get_root(mount);
        char* path = g_file_get_path(root);
        // A root without a local path gives null. The comparison is exact, so a trailing slash in
        // mountDirectory would prevent a match.
        if (path && mountDirectory == path) {
            // This only starts the eject, with no callback: the true returned later means a
            // matching mount was found and asked to eject, not that it has finished.
            g_mount_eject_with_operation(mount, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr, nullptr, nullptr);
            found = true;
        }
        g_free(path);
        g_object_unref(root);
    }
    g_list_free_full(mounts, g_object_unref);
    g_object_unref(monitor);
    return found;
}

// udev's netlink events for tty and block devices, and the kernel's
// priority event on the mount table, behind one epoll descriptor.
class UdevMonitor : public VantorixDeviceMonitor {
public:
    // Open can stop at any step, so each handle is tested before release. The udev socket belongs
    // to the monitor and is not closed separately.
    ~UdevMonitor() override
    {
        if (epoll >= 0)
            close(epoll);
        if (mounts >= 0)
            close(mounts);
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }

    bool Open()
    {
        context = udev_new();
        // The "udev" source delivers events after udev has processed its rules, so the properties
        // the search matches on are already in place.
        monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
        // The filters are added before receiving starts, so that unrelated subsystems do not wake
        // the watcher; a null device type accepts both disks and partitions.
        if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0)
            return false;
        epoll = epoll_create1(EPOLL_CLOEXEC);
        if (epoll < 0 || !Watch(udev_monitor_get_fd(monitor), EPOLLIN))
            return false;
        // Mounting raises no udev event; this file's poll reports every change.
        mounts = open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
        // Failing to open the mount table is tolerated and leaves only the udev events; failing to
        // watch an opened one makes Open fail.
        if (mounts >= 0 && !Watch(mounts, EPOLLPRI))
            return false;
        return true;
    }

    // An epoll descriptor is itself readable while anything it watches is ready, so the watcher
    // can poll this one for both sources.
    int Fd() const override { return epoll; }

    void Drain() override
    {
        // The mount table's event is taken by polling it; a few rounds in
        // case udev keeps sending meanwhile.
        for (int round = 0; round < 8; ++round) {
            // Receiving returns null once the queue is empty. The devices are dropped unread
            // because the watcher searches afresh after draining.
            while (udev_device* device = udev_monitor_receive_device(monitor))
                udev_device_unref(device);
            epoll_event events[4];
            // The zero timeout makes this a check, not a wait. If events remain after eight
            // rounds, the descriptor stays readable and the watcher's next poll returns at once.
            if (epoll_wait(epoll, events, 4, 0) <= 0)
                return;
        }
    }

private:
    bool Watch(int fd, uint32_t events)
    {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e) == 0;
    }

    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int mounts = -1, epoll = -1;
};

std::unique_ptr<VantorixDeviceMonitor> OpenUdevMonitor()
{
    auto monitor = std::make_unique<UdevMonitor>();
    // A null monitor makes the watcher fall back to searching on a timer.
    if (!monitor->Open())
        return nullptr;
    return monitor;
}

VantorixDiscoveryBackend DefaultBackend()
{
    VantorixDiscoveryBackend backend;
    backend.enumerate = UdevEnumerate;
    backend.eject = GioEject;
    backend.openMonitor = OpenUdevMonitor;
    return backend;
}

VantorixDiscoveryBackend gBackend = DefaultBackend();

VantorixDiscoveryBackend CurrentBackend()
{
    std::lock_guard<std::mutex> lock(gStateMutex);
    return gBackend;
}

} // namespace

void SetVantorixDeviceIds(const VantorixDeviceIds& ids)
{
    std::lock_guard<std::mutex> lock(gStateMutex);
    gIds = ids;
}

VantorixDeviceIds GetVantorixDeviceIds()
{
    std::lock_guard<std::mutex> lock(gStateMutex);
    return gIds;
}

void SetVantorixDiscoveryBackend(const VantorixDiscoveryBackend& backend)
{
    {
        std::lock_guard<std::mutex> lock(gStateMutex);
        gBackend = backend;
    }
    // Called after the new backend is stored and the lock released: a woken watcher reads the
    // backend through the same mutex, and must find the new one.
    VantorixDeviceWatcher::BackendChanged();
}

std::unique_ptr<VantorixDeviceMonitor> OpenVantorixDeviceMonitor()
{
    const VantorixDiscoveryBackend backend = CurrentBackend();
    return backend.openMonitor ? backend.openMonitor() : nullptr;
}

void ResetVantorixDiscoveryBackend() { SetVantorixDiscoveryBackend(DefaultBackend()); }

wxString FindVantorixSerialPort()
{
    const VantorixDiscoveryBackend backend = CurrentBackend();
    const VantorixDeviceIds ids = GetVantorixDeviceIds();
    std::vector<VantorixUdevDevice> devices;
    if (!backend.enumerate || !backend.enumerate("tty", devices)) {
        wxLogMessage("can not create udev");
        return wxString();
    }
    // The first matching port wins, unlike the disk search below. An empty string stands for both
    // no match and a failed enumeration.
    for (const VantorixUdevDevice& d : devices)
        if (d.vendorId == ids.vendor && d.modelId == ids.serialProduct)
            return wxString(d.devName.c_str(), wxConvLocal);
    return wxString();
}

wxString FindVantorixDiskPath()
{
    {
        // Cleared first so that every early return leaves no label from an earlier disk. The block
        // ends before CurrentBackend, which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(gStateMutex);
        gDiskLabel.clear();
    }
    const VantorixDiscoveryBackend backend = CurrentBackend();
    const VantorixDeviceIds ids = GetVantorixDeviceIds();
    std::vector<VantorixUdevDevice> devices;
    if (!backend.enumerate || !backend.enumerate("block", devices)) {
        wxLogMessage("Serial Connection: Can not create udev.");
        return wxString();
    }
    // The last matching partition wins.
    const VantorixUdevDevice* partition = nullptr;
    for (const VantorixUdevDevice& d : devices)
        if (d.vendorId == ids.vendor && d.modelId == ids.diskProduct && d.devType == "partition")
            partition = &d;
    if (!partition)
        return wxString();

    FILE* table = setmntent(backend.mountTable.c_str(), "r");
    if (!table) {
        wxLogMessage("setmntent failed");
        return wxString();
    }
    wxString answer;
    mntent entry;
    char strings[4096];
    while (getmntent_r(table, &entry, strings, sizeof strings)) {
        // For a partition named /dev/sdb1, the first table row with that source supplies the
        // directory. A partition that is plugged in but not mounted matches no row, so both path
        // and label stay empty.
        if (partition->devName == entry.mnt_fsname) {
            answer = wxString(entry.mnt_dir, wxConvLocal);
            std::lock_guard<std::mutex> lock(gStateMutex);
            gDiskLabel = wxString::FromUTF8(partition->fsLabel.c_str());
            break;
        }
    }
    endmntent(table);
    return answer;
}

// Gives the label left by the latest FindVantorixDiskPath, so call that first, as the watcher's
// Search does.
wxString GetVantorixDiskLabel()
{
    std::lock_guard<std::mutex> lock(gStateMutex);
    return gDiskLabel;
}

bool EjectVantorixDisk(const wxString& mountDirectory)
{
    const VantorixDiscoveryBackend backend = CurrentBackend();
    const wxScopedCharBuffer path = mountDirectory.mb_str(wxConvLocal);
    // The pointer test stops a null conversion result from becoming a std::string.
    return backend.eject && path.data() && backend.eject(path.data());
}
