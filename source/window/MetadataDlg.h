// The "Metadata" dialog: ten read-only fields of the last loaded bundle's
// info file "vxxinfo", and the reading of that file. The caller owns the
// record and releases it with vxxinfo_freeMetadata.
#pragma once
#include "RuntimeSeam.h"
#include <wx/dialog.h>

class wxFlexGridSizer;
class wxTextCtrl;

// Every field null when the folder has no readable info file.
GameMetadata ReadVXXInfo(const wxString& bundleDirectory);

class MetadataDlg : public wxDialog {
public:
    enum Field { Title, Authors, BundleIdentifier, Version, BuildNumber, Description, ContentWarning,
                 ContentWarning2, LaunchImagesPath, LaunchSoundPath, FieldCount };

    explicit MetadataDlg(wxWindow* parent);
    void SetMetadata(const GameMetadata& record);
    wxTextCtrl* GetField(int field) const { return field >= 0 && field < FieldCount ? fields[field] : nullptr; }

private:
    wxTextCtrl* AddField(wxFlexGridSizer* grid, const wxString& label, bool multiLine);

    wxTextCtrl* fields[FieldCount] = {};
    wxDECLARE_EVENT_TABLE();
};

// The whole command: reads the folder's info file and shows it modally.
void ShowMetadataDialog(wxWindow* parent, const wxString& bundleDirectory);
