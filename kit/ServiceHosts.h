// The addresses of the online services. Each is a setting whose default the
// build configures; an empty address switches that service off. Requests go
// out only over https, or plain http to the loopback interface (local
// stubs). Notice pages and their button links are https only, and on one of
// the hosts of "/Tidings/AllowedHosts" when that setting lists any.
#pragma once
#include <wx/string.h>

namespace VWX {

enum class OnlineService {
    Collector,    // usage signals: base address, "/v2/" is appended
    Notices,      // notice service: base address, "/updates/tidings.php"
    Site,         // the makers' web site named in the notice fallback text
    Help,         // help site: "/manual/simulator/"
    Registration, // account registration page: "/register-simulator/"
    MailingList,  // developers' mailing list: "/subscribe/"
};

// The settings key and the build's default of a service's address.
const char* OnlineServiceKey(OnlineService service);
const char* OnlineServiceDefault(OnlineService service);
// The configured base address without a trailing slash; empty when off.
wxString OnlineServiceBase(OnlineService service);
// Base address and path, or empty when the service is off or its address is
// neither https nor loopback http.
wxString OnlineServiceURL(OnlineService service, const wxString& path);
// The collector's application identifier ("Analytics/AppID"); empty: off.
wxString AnalyticsAppID();

bool IsServiceURLAllowed(const wxString& url);
// allowedHosts: comma-separated host names; empty allows any host.
bool IsNoticeURLAllowed(const wxString& url, const wxString& allowedHosts);
// "/Tidings/AllowedHosts" (GUI thread).
wxString NoticeAllowedHosts();
// The same with "/Tidings/AllowedHosts" from the settings.
bool IsNoticeURLAllowed(const wxString& url);
// The host of an absolute http(s) address, lower-case; empty when none.
wxString URLHost(const wxString& url);

} // namespace VWX
