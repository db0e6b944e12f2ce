// Loading the notice page module: dlopen beside the program, once.
#include "kit/NoticePage.h"
#include <dlfcn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

namespace VWX {

namespace {
using MakePage = wxWindow* (*)(wxWindow*, const wxString&, const wxSize&, const NoticePageHooks&);
// Set before the load is tried, so a failed attempt counts as well and is not repeated for each
// new page.
bool gTried = false;
MakePage gMake = nullptr;
} // namespace

bool LoadNoticePageModule(const wxString& path)
{
    if (gTried)
        return gMake != nullptr;
    gTried = true;
    // RTLD_NOW resolves the functions here, so a missing one fails the load rather than a later
    // call.
    void* module = dlopen(path.utf8_str().data(), RTLD_NOW | RTLD_LOCAL);
    if (module)
        gMake = reinterpret_cast<MakePage>(dlsym(module, "vx_make_notice_page"));
    if (!gMake) {
        // Covers a failure of either dlopen or dlsym. dlerror clears its message as it returns it,
        // hence the single call.
        const char* why = dlerror();
        wxLogMessage("Notice page unavailable: %s", why ? wxString::FromUTF8(why) : path);
    }
    return gMake != nullptr;
}

wxWindow* MakeNoticePage(wxWindow* parent, const wxString& url, const wxSize& size, const NoticePageHooks& hooks)
{
    if (!gTried) {
        wxFileName file(wxStandardPaths::Get().GetExecutablePath());
        file.SetFullName(kNoticePageModule);
        LoadNoticePageModule(file.GetFullPath());
    }
    return gMake ? gMake(parent, url, size, hooks) : nullptr;
}

} // namespace VWX
