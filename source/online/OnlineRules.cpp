// Notice boxes and the mailing-list sign-up. A sign-up the service refuses
// (any status outside 2xx) is a failure, not a silent success.
#include "online/OnlineRules.h"

#include <curl/curl.h>
#include <wx/defs.h>
#include <wx/regex.h>

namespace OnlineRules {

// A start-up check stays silent about "up to date" and about errors: the box comes back with show
// false and the other fields must not be used. Every code other than 0 and 1 gets the error box.
NoticeBox NoticeResultBox(int code, bool userInitiated)
{
    NoticeBox box;
    if (!userInitiated || code == 0)
        return box;
    box.show = true;
    if (code == 1) {
        box.caption = "You're up to date!";
        box.message = "You're running the latest version of the Vantorix SDK.";
        box.style = wxOK | wxICON_INFORMATION;
    } else {
        box.caption = "Error Checking for Updates";
        box.message = "An error occurred retrieving update information.\n\nPlease try again later.";
        box.style = wxOK | wxICON_ERROR;
    }
    return box;
}

// Any code but 0 means there is no notice to show. The remembered ID is compared only for a
// start-up check, and only that path offers the check box.
NoticeAction NoticeActionFor(int code, bool userInitiated, const wxString& id, const wxString& displayedID)
{
    if (code != 0)
        return NoticeAction::Drop;
    if (userInitiated)
        return NoticeAction::ShowWindow;
    return id != displayedID ? NoticeAction::ShowWindowWithCheckBox : NoticeAction::Drop;
}

NoticeBox NotConfiguredBox(const wxString& caption, const wxString& service, const char* settingKey)
{
    NoticeBox box;
    box.show = true;
    box.caption = caption;
    box.message = wxString::Format("The %s is not configured.\n\nSet its address (https) in the setting \"%s\" "
                                   "of the simulator's settings file.",
                                   service, settingKey);
    box.style = wxOK | wxICON_INFORMATION;
    return box;
}

bool IsValidEmailAddress(const wxString& text)
{
    static const wxRegEx pattern(".+@.+\\..+", wxRE_EXTENDED);
    return pattern.Matches(text);
}

std::string MailingListBody(const wxString& email)
{
    const std::string address = email.utf8_string();
    char* escaped = curl_easy_escape(nullptr, address.data(), int(address.size()));
    std::string body = "email=" + std::string(escaped ? escaped : "") + "&list=vantorix-dev";
    curl_free(escaped);
    return body;
}

namespace {
// Claims the whole block as consumed. A smaller count would make curl abort the transfer, and
// without a callback curl would print the answer to standard output.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }
} // namespace

// error must point to a string; it is written only when the result is false.
bool PostMailingListSignUp(const wxString& url, const wxString& email, wxString* error)
{
    CURL* curl = curl_easy_init();
    if (!curl) {
        *error = "no transfer";
        return false;
    }
    const std::string target = url.utf8_string();
    // curl keeps only the pointer given to CURLOPT_POSTFIELDS, so body has to live until the
    // transfer is over. The header list is likewise freed only after it.
    const std::string body = MailingListBody(email);
    curl_slist* headers = curl_slist_append(nullptr, "X-Requested-With: XMLHttpRequest");
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    // The status must be read before the handle is cleaned up. It stays 0 when no answer arrived,
    // but the transfer result is tested first and gives the better reason.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        *error = wxString::Format("curl_easy_perform() failed: %s", curl_easy_strerror(result));
        return false;
    }
    // Redirects are not followed, so a 302 ends here as a failure too.
    if (status < 200 || status > 299) {
        *error = wxString::Format("the mailing list answered with HTTP status %ld", status);
        return false;
    }
    return true;
}

} // namespace OnlineRules
