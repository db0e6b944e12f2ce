// Finding the device: its serial port and disk partition by USB ids through
// udev, the partition's mount directory through the mount table, and the
// disk's eject through GIO. The searches run on the GUI thread once a second;
// the backend is swappable so that tests need no USB hardware.
#include "VantorixSerial.h"
#include <gio/gio.h>
#include <libudev.h>
#include <mntent.h>
#include <mutex>
#include <wx/log.h>

namespace {

std::mutex gStateMutex; // ids, backend and label: set by tests and settings, read by the searches
VantorixDeviceIds gIds;
wxString gDiskLabel;

std::string Property(udev_device* device, const char* name)
{
    const char* value = udev_device_get_property_value(device, name);
    return value ? value : "";
}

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
    GVolumeMonitor* monitor = g_volume_monitor_get();
    GList* mounts = g_volume_monitor_get_mounts(monitor);
    bool found = false;
    for (GList* item = mounts; item && !found; item = item->next) {
        GMount* mount = G_MOUNT(item->data);
        GFile* root = g_mount_get_root(mount);
        char* path = g_file_get_path(root);
        if (path && mountDirectory == path) {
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

VantorixDiscoveryBackend DefaultBackend()
{
    VantorixDiscoveryBackend backend;
    backend.enumerate = UdevEnumerate;
    backend.eject = GioEject;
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
    std::lock_guard<std::mutex> lock(gStateMutex);
    gBackend = backend;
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
    for (const VantorixUdevDevice& d : devices)
        if (d.vendorId == ids.vendor && d.modelId == ids.serialProduct)
            return wxString(d.devName.c_str(), wxConvLocal);
    return wxString();
}

wxString FindVantorixDiskPath()
{
    {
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

wxString GetVantorixDiskLabel()
{
    std::lock_guard<std::mutex> lock(gStateMutex);
    return gDiskLabel;
}

bool EjectVantorixDisk(const wxString& mountDirectory)
{
    const VantorixDiscoveryBackend backend = CurrentBackend();
    const wxScopedCharBuffer path = mountDirectory.mb_str(wxConvLocal);
    return backend.eject && path.data() && backend.eject(path.data());
}
