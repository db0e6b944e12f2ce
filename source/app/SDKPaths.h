// The SDK folder on the host: its "Disk" folder is the simulated device
// disk, with "Data" inside it. Found from "VANTORIX_SDK_PATH", else from the
// program's own location (the executable lives in a folder directly inside
// the SDK folder, e.g. sdk/bin/vantorix-simulator).
#pragma once
#include <wx/filename.h>
#include <wx/string.h>

class SDKPaths {
public:
    SDKPaths();
    // The root for an environment value (hasVariable false: not set) and
    // the path of the running executable; the constructor's rule.
    static wxString RootFor(bool hasVariable, const wxString& variable, const wxString& executablePath);

    const wxString& Root() const { return m_root; }
    // The root with a folder name appended (no trailing separator); the
    // root alone when either is empty.
    wxString Subdirectory(const wxString& name) const;
    wxFileName DiskDir() const;
    // The disk folder's "Data", normalised and absolute.
    wxString DataDir() const;

private:
    explicit SDKPaths(const wxString& root) : m_root(root) {}
    friend class SDKPathsTestAccess;
    wxString m_root; // no trailing separator
};
