// Service addresses from the settings, with the build's defaults, and the
// rules for which addresses may be reached or shown.
#include "kit/ServiceHosts.h"

#include <wx/config.h>
#include <wx/tokenzr.h>

#ifndef VX_ANALYTICS_URL
#define VX_ANALYTICS_URL ""
#endif
#ifndef VX_ANALYTICS_APP_ID
#define VX_ANALYTICS_APP_ID ""
#endif
#ifndef VX_NOTICE_URL
#define VX_NOTICE_URL ""
#endif
#ifndef VX_NOTICE_HOSTS
#define VX_NOTICE_HOSTS ""
#endif
#ifndef VX_SITE_URL
#define VX_SITE_URL ""
#endif
#ifndef VX_HELP_URL
#define VX_HELP_URL ""
#endif
#ifndef VX_REGISTRATION_URL
#define VX_REGISTRATION_URL ""
#endif
#ifndef VX_MAILING_LIST_URL
#define VX_MAILING_LIST_URL ""
#endif

namespace VWX {

namespace {

struct ServiceEntry {
    const char* key;
    const char* fallback;
};

// Indexed by the value of OnlineService, so the order must match the enumerators: Help is 3 and
// finds the help address. A new service needs its entry at the same position.
const ServiceEntry kServices[] = {
    {"Analytics/CollectorURL", VX_ANALYTICS_URL}, {"/Tidings/ServiceURL", VX_NOTICE_URL},
    {"/Web/SiteURL", VX_SITE_URL},                {"/Web/HelpURL", VX_HELP_URL},
    {"/Web/RegistrationURL", VX_REGISTRATION_URL}, {"/Web/MailingListURL", VX_MAILING_LIST_URL},
};

wxString ReadSetting(const char* key, const char* fallback)
{
    // The default stays in force when there is no config object, which Get(false) does not create,
    // or when the key is absent.
    wxString value = wxString::FromUTF8(fallback);
    if (wxConfigBase* config = wxConfigBase::Get(false))
        config->Read(key, &value, value);
    return value.Strip(wxString::both);
}

// Expects the lower-case form from URLHost, brackets included. Whole names are compared, so a
// longer name that merely begins with localhost does not match.
bool IsLoopbackHost(const wxString& host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

} // namespace

const char* OnlineServiceKey(OnlineService service) { return kServices[int(service)].key; }
const char* OnlineServiceDefault(OnlineService service) { return kServices[int(service)].fallback; }

wxString OnlineServiceBase(OnlineService service)
{
    wxString base = ReadSetting(OnlineServiceKey(service), OnlineServiceDefault(service));
    // Paths are appended with their own leading slash; the loop also removes repeated slashes.
    while (base.EndsWith("/"))
        base.RemoveLast();
    return base;
}

wxString OnlineServiceURL(OnlineService service, const wxString& path)
{
    const wxString base = OnlineServiceBase(service);
    // Only the base is checked; path is appended as given.
    if (base.empty() || !IsServiceURLAllowed(base))
        return wxString();
    return base + path;
}

wxString AnalyticsAppID() { return ReadSetting("Analytics/AppID", VX_ANALYTICS_APP_ID); }

wxString URLHost(const wxString& url)
{
    const wxString lower = url.Lower();
    size_t start;
    if (lower.StartsWith("https://"))
        start = 8;
    else if (lower.StartsWith("http://"))
        start = 7;
    else
        return wxString();
    size_t end = start;
    // The host part ends at the first slash, question mark or hash, or at the end of the text, so
    // a query directly after the host is not taken for part of it.
    while (end < lower.length() && wxString("/?#").Find(lower[end]) == wxNOT_FOUND)
        ++end;
    wxString authority = lower.Mid(start, end - start);
    if (authority.Find('@') != wxNOT_FOUND) // user information is not part of the host
        authority = authority.AfterLast('@');
    // An IPv6 host contains colons itself, so it is cut at the bracket: [::1]:80 gives [::1],
    // while host:80 below gives host.
    if (authority.StartsWith("["))
        return authority.BeforeFirst(']') + "]";
    return authority.BeforeFirst(':');
}

bool IsServiceURLAllowed(const wxString& url)
{
    const wxString lower = url.Lower();
    const wxString host = URLHost(url);
    // An empty host also stands for any scheme other than http and https. The at sign is refused
    // anywhere, even in the path or query.
    if (host.empty() || url.Find('@') != wxNOT_FOUND)
        return false;
    if (lower.StartsWith("https://"))
        return true;
    return lower.StartsWith("http://") && IsLoopbackHost(host);
}

bool IsNoticeURLAllowed(const wxString& url, const wxString& allowedHosts)
{
    if (!url.Lower().StartsWith("https://") || url.Find('@') != wxNOT_FOUND)
        return false;
    for (wxUniChar c : url)
        if (c < 0x21 || c == 0x7f) // blanks and control characters never belong in an address
            return false;
    const wxString host = URLHost(url);
    if (host.empty())
        return false;
    if (allowedHosts.Strip(wxString::both).empty())
        return true;
    // Entries must equal the host exactly, apart from case and surrounding blanks. A subdomain
    // needs its own entry, and an entry with a port never matches, since URLHost drops the port.
    wxStringTokenizer hosts(allowedHosts, ",");
    while (hosts.HasMoreTokens())
        if (hosts.GetNextToken().Strip(wxString::both).Lower() == host)
            return true;
    return false;
}

wxString NoticeAllowedHosts() { return ReadSetting("/Tidings/AllowedHosts", VX_NOTICE_HOSTS); }

bool IsNoticeURLAllowed(const wxString& url) { return IsNoticeURLAllowed(url, NoticeAllowedHosts()); }

} // namespace VWX
