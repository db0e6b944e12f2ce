// The main window's decisions about notices and the mailing list that need
// no window: which box a finished check shows, whether a notice is shown,
// and the mailing-list sign-up's address test, body and transfer.
#pragma once
#include <string>
#include <wx/string.h>

namespace OnlineRules {

struct NoticeBox {
    bool show = false;
    wxString caption, message;
    long style = 0;
};
// The box after a check that found no notice to show (code 1 or -1).
NoticeBox NoticeResultBox(int code, bool userInitiated);

enum class NoticeAction { Drop, ShowWindow, ShowWindowWithCheckBox };
// code 0: a start-up check shows a notice once its ID differs from the
// one the user asked not to see again; a check asked for always shows it.
NoticeAction NoticeActionFor(int code, bool userInitiated, const wxString& id, const wxString& displayedID);

// The box of a menu command whose service has no usable address: it names
// the setting that holds the address.
NoticeBox NotConfiguredBox(const wxString& caption, const wxString& service, const char* settingKey);

bool IsValidEmailAddress(const wxString& text);
// "email=<address>&list=vantorix-dev", the address percent-encoded as UTF-8.
std::string MailingListBody(const wxString& email);
// Posts the sign-up to url (blocking, at most 20 s). True only for a
// completed transfer with a 2xx status; *error gets the reason otherwise.
bool PostMailingListSignUp(const wxString& url, const wxString& email, wxString* error);

} // namespace OnlineRules
