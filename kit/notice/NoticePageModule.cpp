// The module behind kit/NoticePage.h: the one place that touches the web
// view, so that only this module links it and its engine.
#include "kit/NoticePage.h"
#include <wx/webview.h>

extern "C" __attribute__((visibility("default"))) wxWindow* vx_make_notice_page(wxWindow* parent, const wxString& url,
                                                                                const wxSize& size,
                                                                                const VWX::NoticePageHooks& hooks)
{
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendWebKit))
        return nullptr;
    wxWebView* view = wxWebView::New(wxWebViewBackendWebKit);
    if (!view)
        return nullptr;
    view->EnableContextMenu(false);
    view->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, [hook = hooks.titleChanged](wxWebViewEvent& event) {
        if (hook)
            hook(event.GetString());
        event.Skip();
    });
    view->Bind(wxEVT_WEBVIEW_NAVIGATING, [hook = hooks.mayNavigate](wxWebViewEvent& event) {
        if (hook && !hook(event.GetURL()))
            event.Veto();
    });
    // Pages do not open windows of their own.
    view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent&) {});
    view->Bind(wxEVT_WEBVIEW_ERROR, [hook = hooks.loadFailed](wxWebViewEvent& event) {
        if (hook)
            hook(event.GetURL());
    });
    if (hooks.loaded)
        view->Bind(wxEVT_WEBVIEW_LOADED, [hook = hooks.loaded](wxWebViewEvent&) { hook(); });
    view->Create(parent, wxID_ANY, url, wxDefaultPosition, size, wxBORDER_NONE, "wxWebView");
    return view;
}
