// The "Metadata" dialog and the reading of a bundle's info file (see
// MetadataDlg.h). Texts pass through the C library's multibyte encoding; when
// that cannot hold them (a "C" locale and non-ASCII text) UTF-8 is used, so
// no field is lost.
#include "window/MetadataDlg.h"

#include <wx/button.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Reads a bundle's info file into a record of C strings and shows that record in a modal dialog of
// read-only text controls. One function runs the whole sequence: read the record, build the
// dialog, fill it, wait for it to close, then free the record and destroy the dialog. Text is
// encoded for the parser on the way in and decoded for the controls on the way out, and both
// directions must keep the same choice of encodings.
wxBEGIN_EVENT_TABLE(MetadataDlg, wxDialog)
wxEND_EVENT_TABLE()

namespace {

wxString FromMultibyte(const char* text)
{
    if (!text)
        return wxString();
    wxString s(text, wxConvLibc);
    // A failed conversion yields an empty string. Empty output from non-empty input is therefore
    // the sign to try UTF-8.
    if (s.empty() && *text)
        s = wxString::FromUTF8(text);
    return s;
}

} // namespace

GameMetadata ReadVXXInfo(const wxString& bundleDirectory)
{
    GameMetadata record;
    // Runs before the first early return, so a missing folder or file still hands back a record
    // with the null fields the header promises.
    vxxinfo_readMetadata(&record, nullptr, 0);
    if (bundleDirectory.empty())
        return record;
    const wxString path = wxFileName(bundleDirectory, "vxxinfo").GetFullPath();
    if (!wxFileName::FileExists(path))
        return record;
    wxFFile file;
    {
        // Silences the log for the open alone; the scope ends before the read, whose errors are
        // logged as usual.
        wxLogNull quiet;
        if (!file.Open(path, "rb"))
            return record;
    }
    wxString text;
    if (file.ReadAll(&text, wxConvAuto())) {
        wxCharBuffer bytes = text.mb_str(wxConvLibc);
        // The counterpart of the fallback in FromMultibyte: no bytes from non-empty text means the
        // C library's encoding could not hold it.
        if (bytes.length() == 0 && !text.empty())
            bytes = text.utf8_str();
        vxxinfo_readMetadata(&record, bytes.data(), int(bytes.length()));
    }
    file.Close();
    return record;
}

MetadataDlg::MetadataDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Metadata", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(4, 0, 0);
    // Four spacers fill the top row of the four-column grid. AddField likewise adds exactly four
    // items (gap, label, control, gap); another number would shift all later rows.
    for (int i = 0; i < 4; ++i)
        grid->Add(6, 6);
    // The order must follow the Field enum, because one index picks the label here, the control in
    // fields and the value in SetMetadata.
    const struct {
        const char* label;
        bool multiLine;
    } rows[FieldCount] = {
        {"Title:", false},           {"Author(s):", false},          {"Bundle Identifier:", false},
        {"Version:", false},         {"Build Number:", false},       {"Description:", true},
        {"Content Warning:", true},  {"Content Warning 2:", true},   {"Launch Images Path:", false},
        {"Launch Sound Path:", false},
    };
    for (int i = 0; i < FieldCount; ++i)
        fields[i] = AddField(grid, rows[i].label, rows[i].multiLine);

    const int lineHeight = fields[Title]->GetBestSize().y;
    for (int i : {Title, Authors, BundleIdentifier, LaunchImagesPath, LaunchSoundPath})
        fields[i]->SetMinSize(wxSize(320, lineHeight));
    fields[Version]->SetMinSize(wxSize(160, fields[Version]->GetBestSize().y));
    // Copies the minimum size set on the line before, so Version has to come first.
    fields[BuildNumber]->SetMinSize(fields[Version]->GetMinSize());
    for (int i : {Description, ContentWarning, ContentWarning2})
        fields[i]->SetMinSize(wxSize(320, 62));
    fields[Title]->SetFocus();

    column->Add(grid);
    column->Add(12, 12);
    auto* ok = new wxButton(this, wxID_OK, "&OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    ok->SetDefault();
    // The handler does not skip the event, so the dialog's own OK handling does not run and
    // ShowModal returns 1, not wxID_OK. ShowMetadataDialog ignores the result.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(1); });
    column->Add(ok, 1, wxALIGN_RIGHT | wxRIGHT, 12);
    column->Add(12, 12);
    SetSizer(column);
    column->Fit(this);
}

wxTextCtrl* MetadataDlg::AddField(wxFlexGridSizer* grid, const wxString& label, bool multiLine)
{
    grid->Add(12, 12);
    auto* text = new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_RIGHT | wxST_NO_AUTORESIZE, "staticText");
    grid->Add(text, 1, wxEXPAND | wxTOP | wxRIGHT | (multiLine ? 0 : wxALIGN_CENTER_VERTICAL), 6);
    auto* field = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxTE_READONLY | (multiLine ? wxTE_MULTILINE : 0), wxDefaultValidator, "text");
    grid->Add(field, 1, wxALIGN_CENTER_VERTICAL | wxTOP, 6);
    grid->Add(12, 12);
    return field;
}

void MetadataDlg::SetMetadata(const GameMetadata& r)
{
    const char* values[FieldCount] = {r.name,           r.author,          r.bundleID,  r.version,
                                      r.buildNumber,    r.description,     r.contentWarning,
                                      r.contentWarning2, r.imagePath,      r.launchSoundPath};
    for (int i = 0; i < FieldCount; ++i)
        fields[i]->SetValue(FromMultibyte(values[i]));
}

void ShowMetadataDialog(wxWindow* parent, const wxString& bundleDirectory)
{
    GameMetadata record = ReadVXXInfo(bundleDirectory);
    auto* dialog = new MetadataDlg(parent);
    dialog->SetMetadata(record);
    dialog->ShowModal();
    // SetMetadata has turned each value into a wxString by now, so no control points into the
    // record.
    vxxinfo_freeMetadata(&record);
    dialog->Destroy();
}
