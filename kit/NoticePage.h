// The notice window's web page. The web view and the browser engine under it
// are some 180 shared libraries, which every start of the program would load
// and relocate; they live in a module of their own (notice/), loaded the
// first time a page is shown. Without the module or the engine there is no
// page, and the notice window shows its plain text instead.
#pragma once
#include <functional>
#include <wx/gdicmn.h>
#include <wx/string.h>

class wxWindow;

namespace VWX {

struct NoticePageHooks {
    std::function<void(const wxString& title)> titleChanged;
    std::function<void()> loaded;                          // none: not asked for
    std::function<bool(const wxString& url)> mayNavigate;  // false vetoes the navigation
    std::function<void(const wxString& url)> loadFailed;
};

// The page showing url as a child of parent, or null.
wxWindow* MakeNoticePage(wxWindow* parent, const wxString& url, const wxSize& size, const NoticePageHooks& hooks);

// The module's file name, looked for beside the program.
constexpr const char* kNoticePageModule = "vantorix-notice.so";
// Loads the module at path (once; later calls give the first answer).
bool LoadNoticePageModule(const wxString& path);

} // namespace VWX
