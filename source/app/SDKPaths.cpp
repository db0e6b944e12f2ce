// SDK folder paths. The toolkit's file names do the joining and the
// normalising (".", "..", "~", made absolute against the working folder).
#include "app/SDKPaths.h"

#include <wx/stdpaths.h>
#include <wx/utils.h>

// Settles the SDK root once, in the constructor, and derives the disk and data folders from it on
// each call.
static const int kNormalise = wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE;

static wxString withoutTrailingSeparator(wxString path)
{
    // Stops at one character, so "/" survives while "/sdk//" becomes "/sdk".
    while (path.length() > 1 && wxFileName::IsPathSeparator(path.Last()))
        path.RemoveLast();
    return path;
}

wxString SDKPaths::RootFor(bool hasVariable, const wxString& variable, const wxString& executablePath)
{
    wxString root = hasVariable ? withoutTrailingSeparator(variable) : wxString();
    // A variable that is set but empty also falls back to the executable.
    if (root.empty() && !executablePath.empty()) {
        wxFileName exe(executablePath);
        exe.Normalize(kNormalise);
        exe.SetFullName(wxString());
        // "/opt/sdk/bin/vantorix-simulator" loses its name, then "bin", leaving "/opt/sdk". A
        // program directly in "/" has no folder to drop.
        if (exe.GetDirCount() > 0)
            exe.RemoveLastDir();
        root = withoutTrailingSeparator(exe.GetPath());
    }
    return root;
}

SDKPaths::SDKPaths()
{
    wxString value;
    bool has = wxGetEnv("VANTORIX_SDK_PATH", &value);
    wxString exe = (has && !value.empty()) ? wxString() : wxStandardPaths::Get().GetExecutablePath();
    m_root = RootFor(has, value, exe);
}

wxString SDKPaths::Subdirectory(const wxString& name) const
{
    if (m_root.empty() || name.empty())
        return m_root;
    wxFileName dir = wxFileName::DirName(m_root);
    dir.AppendDir(name);
    return withoutTrailingSeparator(dir.GetPath());
}

wxFileName SDKPaths::DiskDir() const { return wxFileName::DirName(Subdirectory("Disk")); }

wxString SDKPaths::DataDir() const
{
    wxFileName data = DiskDir();
    data.AppendDir("Data");
    // The variable may hold a relative path, which RootFor leaves as it is: "sdk" with working
    // folder "/work" gives "/work/sdk/Disk/Data".
    data.Normalize(kNormalise);
    return withoutTrailingSeparator(data.GetPath());
}
