// The online services without a display: version texts, the account link,
// service addresses and what may be reached or shown, the usage signal and
// the notice request against a local server, the notice boxes and the
// mailing-list sign-up.
#include "online_server.h"

#include "online/OnlineRules.h"
#include "online/RegistrationLink.h"
#include "kit/Analytics.h"
#include "kit/ServiceHosts.h"
#include "kit/SystemVersion.h"
#include "kit/Tidings.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <regex>
#include <unistd.h>
#include <wx/fileconf.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/sstream.h>

namespace {

// A settings object of the test's own for each test (never the user's file).
class OnlineTest : public ::testing::Test {
protected:
    // Installs fresh in-memory settings for one test. The application object already exists here,
    // because the member init is constructed before SetUp runs.
    void SetUp() override
    {
        // An empty stream gives wxFileConfig no entries and no file behind it, so each test starts
        // from the built-in defaults and writes nothing to disk.
        wxStringInputStream none(wxString{});
        config = new wxFileConfig(none);
        // Set returns the object it replaces and leaves it to the caller, hence the delete. From
        // here on config is the global settings object, and the code under test reads what a test
        // writes through the pointer.
        delete wxConfigBase::Set(config);
        // The notice request carries this name: AnswersMapToCodesAndGetters expects it as
        // app=Vantorix%20Simulator.
        wxAppConsole::GetInstance()->SetAppName("Vantorix Simulator");
    }
    // Set(nullptr) hands back the object installed by SetUp, so it is deleted exactly once. The
    // config pointer dangles afterwards, so a derived fixture must end its work with the settings
    // before it calls this.
    void TearDown() override { delete wxConfigBase::Set(nullptr); }
    wxInitializer init; // an application object: result events are queued through it
    wxFileConfig* config = nullptr;
};

// A parse error is recorded without ending the test, and the value is returned all the same.
// Callers therefore check the shape (isArray, size) before they rely on members.
Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// Joins the components with commas so that a table row can hold the expected list as one string.
// The text of a component is kept, not its number: "007.1" gives "007,1".
std::string Components(const VWX::SystemVersion& v)
{
    std::string out;
    for (const wxString& c : v.Components())
        out.append(out.empty() ? "" : ",").append(c.ToStdString());
    return out;
}

} // namespace

// The rows fix the parsing rules. Trailing "0" components are dropped ("1.2.0" gives 1,2) but "00"
// stays, and a text without any number gives "0". A letter counts only in lower case and straight
// after the digits: "1.2b" means b 1 and "2.0b3" means b 3, while "1.2-beta" and "1.2B3" have no
// pre-release number.
TEST(SystemVersion, ParsesComponentsAndPreReleaseLetters)
{
    struct {
        const char* text;
        const char* components;
        int a, b, d;
    } cases[] = {
        {"1.2.0", "1,2", 0, 0, 0},   {"2.0b3", "2", 0, 3, 0},   {"3a", "3", 1, 0, 0},     {"1..5", "1,5", 0, 0, 0},
        {"1.x2", "1,2", 0, 0, 0},    {"1.2-beta", "1,2", 0, 0, 0}, {"", "0", 0, 0, 0},    {"0.0.0", "0", 0, 0, 0},
        {"1.2b", "1,2", 0, 1, 0},    {"1.2b0", "1,2", 0, 0, 0}, {"1.2B3", "1,2", 0, 0, 0}, {"007.1", "007,1", 0, 0, 0},
        {"1.00", "1,00", 0, 0, 0},   {"2.1.0d7", "2,1", 0, 0, 7}, {"1.\xd9\xa3", "1", 0, 0, 0},
        {"99999999999.1", "99999999999,1", 0, 0, 0},
    };
    for (const auto& c : cases) {
        // FromUTF8 keeps the row with the bytes \xd9\xa3 independent of the locale. It becomes one
        // non-ASCII character, which must not be taken for a digit.
        VWX::SystemVersion v(wxString::FromUTF8(c.text));
        EXPECT_EQ(Components(v), c.components) << c.text;
        EXPECT_EQ(v.ANumber(), c.a) << c.text;
        EXPECT_EQ(v.BNumber(), c.b) << c.text;
        EXPECT_EQ(v.DNumber(), c.d) << c.text;
    }
    // ReadDigits starts at the given index and sets end to one past the last digit: in "ab12c"
    // from 2 it reads indexes 2 and 3, so end is 4. The end of the text stops it in the same way.
    size_t end = 0;
    EXPECT_EQ(VWX::SystemVersion::ReadDigits("ab12c", 2, &end), "12");
    EXPECT_EQ(end, 4u);
    EXPECT_EQ(VWX::SystemVersion::ReadDigits("ab12", 2, &end), "12");
    EXPECT_EQ(end, 4u);
    EXPECT_EQ(VWX::SystemVersion::ReadDigits("ab", 0, &end), "");
    // The variable still held 4 from the call before, so the 0 shows that end is written even when
    // no digit was read.
    EXPECT_EQ(end, 0u);
}

// Components compare as numbers, so 1.10 is above 1.9, and a missing component counts as 0, so
// 1.2.0 equals 1.2. With equal numbers the order is d, a, b, then the plain release. A component
// too large for an int compares equal to 2147483647 instead of wrapping round to a negative
// number.
TEST(SystemVersion, ComparesNumbersThenPreReleaseRanks)
{
    struct {
        const char *x, *y;
        int result;
    } cases[] = {
        {"1.10", "1.9", 1},   {"1.2.1", "1.2", 1}, {"2.0b2", "2.0a5", 1}, {"2.0", "2.0b2", 1}, {"1.2.0", "1.2", 0},
        {"007.1", "7.1", 0},  {"1.2", "1.2.1", -1}, {"2.0b2", "2.0", -1}, {"1.2b0", "1.2", 0}, {"3", "2.99", 1},
        {"2.0a1", "2.0a2", -1}, {"2.0d9", "2.0a1", -1}, {"99999999999", "2147483647", 0}, {"", "0.0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VWX::SystemVersion::Compare(VWX::SystemVersion(c.x), VWX::SystemVersion(c.y)), c.result)
            << c.x << " vs " << c.y;
        // Swapping the operands must negate the result, which also checks that equal versions give
        // 0 both ways.
        EXPECT_EQ(VWX::SystemVersion::Compare(VWX::SystemVersion(c.y), VWX::SystemVersion(c.x)), -c.result)
            << c.y << " vs " << c.x;
    }
}

// The scheme is matched without regard to case, the host must be exactly "registration", and keys
// are case-sensitive. The last of two equal keys wins, and a fragment is cut off. An empty value
// or one that decodes to a control character counts as absent, so a line break cannot get from a
// link into the stored token. A "+" stays a plus, and a malformed escape such as "%zz" is kept as
// written.
TEST(RegistrationLink, ParsesTheHostAndDecodesTheQueryValues)
{
    struct {
        const char* link;
        bool registration, hasSerial, hasToken;
        const char *serial, *token;
    } cases[] = {
        {"vantorix-simulator:registration?access_token=abc&serial=VXA1-0001", true, true, true, "VXA1-0001", "abc"},
        {"vantorix-simulator://registration?serial=S&access_token=t", true, true, true, "S", "t"},
        {"VANTORIX-SIMULATOR:registration/?serial=S", true, true, false, "S", ""},
        // A token holding "%" arrives encoded as %25 and is stored decoded.
        {"vantorix-simulator:registration?access_token=a%25b%2Bc%3D&serial=x", true, true, true, "x", "a%b+c="},
        {"vantorix-simulator:registration?access_token=a+b", true, false, true, "", "a+b"},
        {"vantorix-simulator:registration?access_token=50%&serial=%zz", true, true, true, "%zz", "50%"},
        {"vantorix-simulator:registration?serial=&Serial=S&access_token", true, false, false, "", ""},
        {"vantorix-simulator:registration?serial=S&serial=T", true, true, false, "T", ""},
        {"vantorix-simulator:registration?access_token=x%0D%0AHost:%20evil&serial=S", true, true, false, "S", ""},
        {"vantorix-simulator:registration?access_token=x%00y", true, false, false, "", ""},
        {"vantorix-simulator:registration#serial=S", true, false, false, "", ""},
        {"vantorix-simulator:registration?serial=S#access_token=t", true, true, false, "S", ""},
        {"vantorix-simulator:registrations?serial=S", false, false, false, "", ""},
        {"vantorix-simulator:other?serial=S", false, false, false, "", ""},
        {"vantorix-simulator:", false, false, false, "", ""},
        {"https://registration?serial=S", false, false, false, "", ""},
        {"registration?serial=S", false, false, false, "", ""},
        {"vantorix-simulator:registration?serial=%C3%A9", true, true, false, "\xc3\xa9", ""},
    };
    for (const auto& c : cases) {
        // The flags and the values are checked apart: a value that was turned down must leave both
        // a false flag and an empty string.
        const RegistrationLink link = ParseRegistrationLink(c.link);
        EXPECT_EQ(link.isRegistration, c.registration) << c.link;
        EXPECT_EQ(link.hasSerial, c.hasSerial) << c.link;
        EXPECT_EQ(link.hasToken, c.hasToken) << c.link;
        EXPECT_EQ(link.serial, c.serial) << c.link;
        EXPECT_EQ(link.token, c.token) << c.link;
    }
    // Whatever a value holds (but control characters), encoding it into a
    // link gives it back.
    const std::string token = "t%25 +/=?&#\xc3\xa9";
    // The token itself holds the text "%25". It travels as "%2525" and one decoding gives "%25"
    // back, so decoding twice would show as a bare "%". Its "&" and "#" would end the value early
    // if they were not encoded.
    const RegistrationLink back =
        ParseRegistrationLink("vantorix-simulator:registration?access_token=" + PercentEncodeValue(token));
    EXPECT_EQ(back.token, token);
}

// For each service the test first reads the default, then an https address, then the loopback
// address and last the refused ones. The default has to come first, since the later writes to the
// same key hide it.
TEST_F(OnlineTest, EveryServiceAddressIsASettingAndEmptySwitchesItOff)
{
    using VWX::OnlineService;
    // The list is written out by hand: a service added to the enumeration is checked only once it
    // is entered here too.
    const OnlineService all[] = {OnlineService::Collector, OnlineService::Notices, OnlineService::Site,
                                 OnlineService::Help,      OnlineService::Registration, OnlineService::MailingList};
    for (OnlineService s : all) {
        const wxString key = VWX::OnlineServiceKey(s);
        // Nothing has been written under the key yet, so this is the default. Strip() without an
        // argument removes trailing blanks only.
        EXPECT_EQ(VWX::OnlineServiceBase(s), wxString(VWX::OnlineServiceDefault(s)).Strip()) << key;
        config->Write(key, "https://a.example:8443/");
        // The slash that ends the base and the one that starts the path must merge into a single
        // one.
        EXPECT_EQ(VWX::OnlineServiceURL(s, "/p"), "https://a.example:8443/p") << key;
        config->Write(key, "http://127.0.0.1:9/");
        EXPECT_EQ(VWX::OnlineServiceURL(s, "/p"), "http://127.0.0.1:9/p") << key;
        for (const char* refused : {"", "  ", "http://a.example", "file:///etc/passwd", "ftp://a.example",
                                    "https://user@a.example", "http://127.0.0.1@a.example"}) {
            config->Write(key, refused);
            // A refused address gives an empty URL and does not fall back to the default;
            // otherwise clearing the setting would not switch the service off.
            EXPECT_EQ(VWX::OnlineServiceURL(s, "/p"), "") << key << " " << refused;
        }
    }
    config->Write("Analytics/AppID", "ABC");
    EXPECT_EQ(VWX::AnalyticsAppID(), "ABC");
}

// An empty host list admits any https host; otherwise the host must match an entry of the
// comma-separated list, whatever its case and with the port left aside. The host is compared in
// full, so news.vantorix.net.evil.example does not pass for news.vantorix.net. Unlike service
// addresses, pages get no exception for http on 127.0.0.1.
TEST(ServiceHosts, NoticePagesAndButtonLinksAreHttpsOnAllowedHosts)
{
    struct {
        const char *url, *hosts;
        bool allowed;
    } cases[] = {
        {"https://news.vantorix.net/n/1", "", true},
        {"https://news.vantorix.net/n/1", "vantorix.net, news.vantorix.net", true},
        {"https://NEWS.vantorix.net:443/", "news.vantorix.net", true},
        {"https://evil.example/", "news.vantorix.net", false},
        {"https://news.vantorix.net.evil.example/", "news.vantorix.net", false},
        {"https://news.vantorix.net@evil.example/", "", false},
        {"http://news.vantorix.net/", "", false},
        {"http://127.0.0.1/", "", false},
        {"vantorix-simulator:registration?access_token=x&serial=y", "", false},
        {"vantorix-simulator://registration", "", false},
        {"javascript:alert(1)", "", false},
        {"file:///etc/passwd", "", false},
        {"about:blank", "", false},
        {"https://", "", false},
        {"https://a.example/a b", "", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VWX::IsNoticeURLAllowed(c.url, c.hosts), c.allowed) << c.url << " / " << c.hosts;
}

// ---- usage signals ----

class AnalyticsThreads : public OnlineTest {
protected:
    void TearDown() override
    {
        // Shutdown comes before the base class deletes the settings object, so that the signal
        // client is stopped while the settings still exist.
        VWX::Analytics::TelemetryDeck::Get().Shutdown();
        OnlineTest::TearDown();
    }
    // The address is written before Initialize is called. A test that changes it later calls
    // Initialize again before it sends.
    void Configure(const std::string& base)
    {
        config->Write("Analytics/CollectorURL", wxString(base));
        VWX::Analytics::Initialize("0F2E6C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B", "3.1.2", "213590");
    }
    // The same four pairs are read back from the payload in OneLaunchSignalCarriesTheExpectedJson,
    // so a change here has to be made there too.
    static VWX::Analytics::Parameters Launch()
    {
        return {{"Zoom", "2"}, {"Console Visible", "Yes"}, {"Memory Visible", "No"}, {"Sampler Visible", "No"}};
    }
};

TEST_F(AnalyticsThreads, OneLaunchSignalCarriesTheExpectedJson)
{
    onlinetest::Server server;
    server.Answer(200, "COLLECTOR-ANSWER");
    // Stored before Configure runs Initialize, which would otherwise create an identifier. The
    // text is deliberately no UUID, to show that a stored value is neither checked nor replaced.
    config->Write("Analytics/UUID", "Not-A-UUID");
    Configure(server.Base());
    // The collector's answer is discarded, not printed: standard output goes
    // to a file while the signal is sent.
    fflush(stdout);
    // mkstemp writes the real name over the XXXXXX, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/vx-analytics-out-XXXXXX";
    // saved keeps the original standard output open, so that it can be put back after the capture.
    const int capture = mkstemp(path), saved = dup(1);
    // Redirecting the descriptor, not just a C++ stream, also catches what a C library writes to
    // stdout, as libcurl does with a response body when no write callback or file is set.
    dup2(capture, 1);
    VWX::Analytics::SendSignal("Launch", Launch());
    // The result is kept and asserted only after the output is restored. An ASSERT here would
    // leave the function with descriptor 1 still pointing to the file.
    const bool arrived = server.WaitForRequests(1);
    // The server records a request before it answers it, so arrival alone is too early to stop
    // capturing: the answer could still be printed afterwards.
    VWX::Analytics::TelemetryDeck::Get().WaitUntilIdle();
    // Text still in the stdio buffer must reach the file before descriptor 1 is switched back;
    // otherwise it would appear on the real output and be missed here.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    char printed[256] = {0};
    // The descriptor shares its file offset with the redirected output, which stands at the end of
    // what was written, so pread names offset 0 itself. Reading one byte less than the array holds
    // keeps the text terminated.
    const ssize_t n = pread(capture, printed, sizeof printed - 1, 0);
    close(capture);
    unlink(path);
    ASSERT_TRUE(arrived);
    EXPECT_LE(n, 0) << printed;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(requests[0].rfind("POST /v2/ HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    const Json::Value body = ParseJson(onlinetest::Body(requests[0]));
    ASSERT_TRUE(body.isArray());
    ASSERT_EQ(body.size(), 1u);
    const Json::Value& s = body[0];
    // getMemberNames returns the names in sorted order. Comparing the whole list also catches an
    // additional member, so nothing further can be sent unnoticed.
    EXPECT_EQ(s.getMemberNames(), (std::vector<std::string>{"appID", "clientUser", "isTestMode", "payload",
                                                             "sessionID", "telemetryClientVersion", "type"}));
    EXPECT_EQ(s["type"].asString(), "Launch");
    EXPECT_EQ(s["appID"].asString(), "0F2E6C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
    // The flag has to be a JSON boolean; the text "false" would not do.
    EXPECT_TRUE(s["isTestMode"].isBool() && !s["isTestMode"].asBool());
    EXPECT_EQ(s["telemetryClientVersion"].asString(), "Ormel 1.0");
    // The stored identifier is used as it is, and only its digest goes out.
    EXPECT_EQ(s["clientUser"].asString(), VWX::Analytics::SHA256Hex("Not-A-UUID"));
    // A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(s["sessionID"].asString(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    const Json::Value& p = s["payload"];
    EXPECT_EQ(p["Zoom"].asString(), "2");
    EXPECT_EQ(p["Console Visible"].asString(), "Yes");
    EXPECT_EQ(p["Memory Visible"].asString(), "No");
    EXPECT_EQ(p["Sampler Visible"].asString(), "No");
    EXPECT_EQ(p["appVersion"].asString(), "3.1.2");
    // Put together from the version and the build given to Initialize: "3.1.2" and "213590" give
    // "3.1.2(213590)".
    EXPECT_EQ(p["TelemetryDeck.AppInfo.versionAndBuildNumber"].asString(), "3.1.2(213590)");
    EXPECT_EQ(p["platform"].asString(), "Unix");
    EXPECT_EQ(p["operatingSystem"].asString(), "Linux");
    // The value depends on the machine that runs the test, so it is only required to be present.
    EXPECT_FALSE(p["architecture"].asString().empty());
    for (const auto& name : p.getMemberNames())
        EXPECT_FALSE(p[name].asString().empty()) << name; // empty values are left out
}

// Each of the three conditions is broken in turn while the other two hold, so each must stop the
// signal by itself.
TEST_F(AnalyticsThreads, NothingIsSentWhenSwitchedOffOrWithoutAddressOrIdentifier)
{
    onlinetest::Server server;
    Configure(server.Base());
    // Written after Initialize, so the switch has to count when a signal is sent and not just at
    // start-up.
    config->Write("Analytics/AllowDataConnection", false);
    VWX::Analytics::SendSignal("Launch", Launch());
    config->Write("Analytics/AllowDataConnection", true);
    config->Write("Analytics/CollectorURL", "");
    VWX::Analytics::Initialize("0F2E6C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B", "3.1.2", "213590");
    VWX::Analytics::SendSignal("Launch", Launch());
    config->Write("Analytics/CollectorURL", wxString(server.Base()));
    // The address works again here, which leaves the empty identifier as the sole reason to send
    // nothing.
    VWX::Analytics::Initialize("", "3.1.2", "213590");
    VWX::Analytics::SendSignal("Launch", Launch());
    VWX::Analytics::TelemetryDeck::Get().WaitUntilIdle();
    // A signal sent afterwards is the first the server sees.
    Configure(server.Base());
    // That nothing arrives cannot be waited for. The marker gives the wait an end: a signal sent
    // wrongly before it would be recorded first and raise the count above one.
    VWX::Analytics::SendSignal("Marker", {});
    ASSERT_TRUE(server.WaitForRequests(1));
    VWX::Analytics::TelemetryDeck::Get().WaitUntilIdle();
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(ParseJson(onlinetest::Body(requests[0]))[0]["type"].asString(), "Marker");
}

// The held first request keeps the worker busy while a second signal is queued. Had SendSignal
// blocked, Release would come too late, and HeldRequestReleased would report that the server ran
// into its 5 s bound.
TEST_F(AnalyticsThreads, QueueingDoesNotWaitForASignalUnderWay)
{
    onlinetest::Server server;
    Configure(server.Base());
    // Has to be set before the first signal, since the server looks at the flag when a request
    // arrives.
    server.HoldNext();
    VWX::Analytics::SendSignal("First", {});
    // The server records the request and starts to hold it under one lock, so once this returns
    // the first signal is known to be under way.
    ASSERT_TRUE(server.WaitForRequests(1));
    // The first request is held by the server: a worker holding the queue
    // lock across it would keep this call waiting until the server gives up.
    VWX::Analytics::SendSignal("Second", {});
    server.Release();
    ASSERT_TRUE(server.WaitForRequests(2));
    VWX::Analytics::TelemetryDeck::Get().WaitUntilIdle();
    EXPECT_TRUE(server.HeldRequestReleased());
    // Index 1 is the second request to arrive, so this also checks that signals leave in the order
    // they were queued.
    EXPECT_EQ(ParseJson(onlinetest::Body(server.Requests()[1]))[0]["type"].asString(), "Second");
}

TEST_F(OnlineTest, IdentifiersDigestsAndBuckets)
{
    config->Write("Analytics/CollectorURL", "");
    // Without a collector address nothing can be sent, yet Initialize must still create and store
    // the identifier.
    VWX::Analytics::Initialize("X", "1", "2");
    wxString stored;
    ASSERT_TRUE(config->Read("Analytics/UUID", &stored));
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(stored.ToStdString(), uuid));
    // Kept to compare with the value after the second Initialize, which has to read the stored
    // identifier instead of making a new one.
    const std::string first = VWX::Analytics::TelemetryDeck::Get().installationID;
    VWX::Analytics::Initialize("X", "1", "2");
    EXPECT_EQ(VWX::Analytics::TelemetryDeck::Get().installationID, first); // kept across launches
    // The digest is expected as 64 lower-case hexadecimal digits.
    EXPECT_EQ(VWX::Analytics::SHA256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(VWX::Analytics::SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The rows sit on the edges of the ranges, for example 5 and 6, or 10 and 11. 4000000000 does
    // not fit a signed 32-bit int, so the count must stay unsigned on its way through.
    struct {
        unsigned n;
        const char* bucket;
    } buckets[] = {{0, "0"}, {1, "1-5"}, {5, "1-5"}, {6, "6-10"}, {10, "6-10"}, {11, "11-15"},
                   {15, "11-15"}, {16, "20+"}, {19, "20+"}, {4000000000u, "20+"}};
    for (const auto& b : buckets)
        EXPECT_EQ(VWX::Analytics::CountBucket(b.n), b.bucket) << b.n;
    // A parameter replaces a default of the same key; an empty one neither replaces nor adds.
    auto& client = VWX::Analytics::TelemetryDeck::Get();
    // Initialize("X", "1", "2") set the defaults, so "9" takes the place of version "1", while
    // build "2" survives the empty parameter.
    const Json::Value s = client.BuildSignal("T", {{"appVersion", "9"}, {"buildNumber", ""}, {"Empty", ""}})[0];
    EXPECT_EQ(s["payload"]["appVersion"].asString(), "9");
    EXPECT_EQ(s["payload"]["buildNumber"].asString(), "2");
    EXPECT_FALSE(s["payload"].isMember("Empty"));
}

// ---- notices ----

namespace {

// Collects the result events of a notice. The handler runs on the thread that calls WaitForResult,
// so the vectors need no lock.
class ResultSink : public wxEvtHandler {
public:
    // Each event adds to both vectors, so equal indexes belong to the same event.
    ResultSink() { Bind(VWX::EVT_TIDINGS_RESULT, [this](wxThreadEvent& e) { codes.push_back(e.GetInt()), objects.push_back(e.GetEventObject()); }); }
    // A result is merely queued until somebody processes pending events, and no main loop runs
    // here, so this loop does it. It makes ms / 5 rounds with 5 ms of sleep: 10000 gives 2000
    // rounds, about ten seconds.
    bool WaitForResult(int ms = 10000)
    {
        for (int i = 0; i < ms / 5 && codes.empty(); ++i) {
            wxAppConsole::GetInstance()->ProcessPendingEvents();
            // Checked again so that the call does not sleep once the result has come.
            if (codes.empty())
                wxMilliSleep(5);
        }
        return !codes.empty();
    }
    std::vector<int> codes;
    // Compared by address only; the notice may already be deleted when the sink goes.
    std::vector<wxObject*> objects;
};

} // namespace

class TidingsThreads : public OnlineTest {};

// Code 0 means a notice to show, 1 none, and -1 a failed check. An empty body, an array or fields
// of the wrong type count as no notice, but text that is not JSON is a failure. A page address
// that is refused also gives -1: the ID stays readable and the URL is empty. A refused button link
// costs just the link, so that row still ends with 0.
TEST_F(TidingsThreads, AnswersMapToCodesAndGetters)
{
    struct {
        int status;
        const char* body;
        int code;
        const char *id, *url, *caption, *buttonURL;
    } cases[] = {
        {200, R"({"ID":"n7","URL":"https://news.example/7","buttonCaption":"Get it","buttonURL":"https://dl.example/","action":"x"})",
         0, "n7", "https://news.example/7", "Get it", "https://dl.example/"},
        {200, "{}", 1, "", "", "", ""},
        {200, "", 1, "", "", "", ""},
        {200, "[1,2]", 1, "", "", "", ""},
        {200, R"({"ID":7,"URL":""})", 1, "", "", "", ""},
        {404, R"({"ID":"n7","URL":"https://news.example/7"})", -1, "", "", "", ""},
        {500, "", -1, "", "", "", ""},
        {200, "{not json", -1, "", "", "", ""},
        // A page that is not https, or the simulator's own link, is no notice to show.
        {200, R"({"ID":"n8","URL":"http://news.example/8"})", -1, "n8", "", "", ""},
        {200, R"({"ID":"n9","URL":"vantorix-simulator:registration?access_token=x&serial=y"})", -1, "n9", "", "", ""},
        // A button link that is not https gives no button address.
        {200, R"({"ID":"n10","URL":"https://news.example/10","buttonCaption":"Go","buttonURL":"vantorix-simulator:registration"})",
         0, "n10", "https://news.example/10", "Go", ""},
    };
    for (const auto& c : cases) {
        // A new server for each row, so the count of one request below belongs to this row alone.
        onlinetest::Server server;
        server.Answer(c.status, c.body);
        config->Write("/Tidings/ServiceURL", wxString(server.Base()));
        ResultSink sink;
        auto* notice = new VWX::Tidings("3.1.2", "213590");
        // 0 means that the request was started. Its outcome comes later, as an event to the sink.
        ASSERT_EQ(notice->StartRequest(&sink, true), 0);
        ASSERT_TRUE(sink.WaitForResult()) << c.body;
        // Comparing the whole vector also catches a second event for the same request.
        EXPECT_EQ(sink.codes, std::vector<int>{c.code}) << c.body;
        EXPECT_EQ(sink.objects[0], notice);
        EXPECT_TRUE(notice->IsUserInitiated());
        EXPECT_EQ(notice->GetID(), c.id) << c.body;
        EXPECT_EQ(notice->GetURL(), c.url) << c.body;
        EXPECT_EQ(notice->GetButtonCaption(), c.caption) << c.body;
        EXPECT_EQ(notice->GetButtonURL(), c.buttonURL) << c.body;
        if (std::string(c.id) == "n7") {
            EXPECT_EQ(notice->GetAction(), "x");
        }
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        // The prefix ends at "&os=" because the value after it differs from system to system.
        EXPECT_EQ(requests[0].rfind("GET /updates/tidings.php?app=Vantorix%20Simulator&appver=3.1.2&appbuild=213590"
                                    "&platform=linux&os=", 0),
                  0u)
            << requests[0];
        EXPECT_NE(requests[0].find("&mas=0 HTTP/1.1\r\n"), std::string::npos);
        // The notice is given up through CancelAndDelete even though its request has finished; the
        // tests never delete one directly.
        notice->CancelAndDelete();
    }
}

TEST_F(TidingsThreads, WithoutAServiceAddressTheCheckFailsWithoutARequest)
{
    config->Write("/Tidings/ServiceURL", "");
    ResultSink sink;
    auto* notice = new VWX::Tidings("3.1.2", "213590");
    EXPECT_EQ(notice->GetRequestURL(), "");
    // A missing address is not reported by the return value: the call still gives 0 and the
    // failure arrives as an event with -1, so a caller has one path to handle.
    ASSERT_EQ(notice->StartRequest(&sink, false), 0);
    ASSERT_TRUE(sink.WaitForResult());
    EXPECT_EQ(sink.codes, std::vector<int>{-1});
    EXPECT_FALSE(notice->IsUserInitiated());
    notice->CancelAndDelete();
}

TEST_F(TidingsThreads, CancellingDoesNotWaitForTheServiceAndDropsTheResult)
{
    onlinetest::Server server;
    server.Answer(200, R"({"ID":"n","URL":"https://news.example/"})");
    server.HoldNext();
    config->Write("/Tidings/ServiceURL", wxString(server.Base()));
    // The sink stays alive past the cancel, so an event delivered by mistake would be seen and not
    // lost.
    ResultSink sink;
    auto* notice = new VWX::Tidings("3.1.2", "213590");
    ASSERT_EQ(notice->StartRequest(&sink, true), 0);
    // Makes sure that the cancel meets a request already at the server, not one that has yet to
    // start.
    ASSERT_TRUE(server.WaitForRequests(1));
    // The server holds the request until released: a cancel that waited for
    // the worker would not return before the server's bound ran out.
    notice->CancelAndDelete();
    server.Release();
    // True only if Release came within the server's 5 s bound, which shows that CancelAndDelete
    // returned without waiting for the answer.
    EXPECT_TRUE(server.HeldRequestReleased());
    // The released server now sends a valid notice. Events are processed for 60 rounds, about 300
    // ms, and none may reach the sink.
    EXPECT_FALSE(sink.WaitForResult(300));
}

// A box appears only for a check the user started, and only without a notice to show (code 1 or
// -1). For code 0 the window takes its place. A check in the background stays silent in either
// case.
TEST(NoticeRules, ResultsMapToBoxesAndWindows)
{
    using OnlineRules::NoticeAction;
    struct {
        int code;
        bool user;
        bool box;
        const char* caption;
        long icon;
    } boxes[] = {
        {1, true, true, "You're up to date!", wxICON_INFORMATION},
        {-1, true, true, "Error Checking for Updates", wxICON_ERROR},
        {1, false, false, "", 0},
        {-1, false, false, "", 0},
        {0, true, false, "", 0},
    };
    for (const auto& b : boxes) {
        const OnlineRules::NoticeBox box = OnlineRules::NoticeResultBox(b.code, b.user);
        EXPECT_EQ(box.show, b.box) << b.code << b.user;
        EXPECT_EQ(box.caption, b.caption) << b.code << b.user;
        // A row without a box makes no claim about the style, so it is compared only where a box
        // is expected.
        if (b.box) {
            EXPECT_EQ(box.style, wxOK | b.icon);
        }
    }
    EXPECT_EQ(OnlineRules::NoticeResultBox(1, true).message, "You're running the latest version of the Vantorix SDK.");
    EXPECT_EQ(OnlineRules::NoticeResultBox(-1, true).message,
              "An error occurred retrieving update information.\n\nPlease try again later.");
    // A background check drops a notice whose ID equals the one displayed before and otherwise
    // shows it with the check box. A check by the user shows even a known notice, without the
    // check box. With a code other than 0 there is nothing to show, whatever the IDs.
    struct {
        int code;
        bool user;
        const char *id, *displayed;
        NoticeAction action;
    } actions[] = {
        {0, false, "n2", "n1", NoticeAction::ShowWindowWithCheckBox},
        {0, false, "n1", "n1", NoticeAction::Drop},
        {0, true, "n1", "n1", NoticeAction::ShowWindow},
        {0, true, "n2", "", NoticeAction::ShowWindow},
        {1, true, "", "", NoticeAction::Drop},
        {-1, false, "n2", "n1", NoticeAction::Drop},
    };
    for (const auto& a : actions)
        EXPECT_EQ(OnlineRules::NoticeActionFor(a.code, a.user, a.id, a.displayed), a.action) << a.code << a.id;
}

// ---- mailing list ----

TEST(MailingList, AddressTestAndEncodedBody)
{
    struct {
        const char* text;
        bool valid;
    } cases[] = {{"a@b.c", true}, {"ann.lee+dev@mail.example.org", true}, {"@b.c", false}, {"a@.c", false},
                 {"a@b.", false}, {"a@bc", false},  {"ab.c", false},  {"x a@b.c y", true}};
    for (const auto& c : cases)
        EXPECT_EQ(OnlineRules::IsValidEmailAddress(c.text), c.valid) << c.text;
    // A bare "+" in a form body means a blank, so it has to go out as %2B or the address would
    // change on the way.
    EXPECT_EQ(OnlineRules::MailingListBody("ann+dev@x.org"), "email=ann%2Bdev%40x.org&list=vantorix-dev");
    // The "&" and "=" typed into the address are encoded, so they stay part of the email value and
    // cannot add a second list field.
    EXPECT_EQ(OnlineRules::MailingListBody(wxString::FromUTF8("\xc3\xa9@x.org&list=other")),
              "email=%C3%A9%40x.org%26list%3Dother&list=vantorix-dev");
}

// A completed transfer is not enough: 302 is a failure just like 400 and 500.
TEST(MailingList, OnlyA2xxAnswerIsASuccess)
{
    struct {
        int status;
        bool ok;
    } cases[] = {{200, true}, {204, true}, {302, false}, {400, false}, {500, false}};
    for (const auto& c : cases) {
        onlinetest::Server server;
        server.Answer(c.status, "{}");
        wxString error;
        EXPECT_EQ(OnlineRules::PostMailingListSignUp(server.Base() + "/subscribe/", "ann+dev@x.org", &error), c.ok)
            << c.status;
        // The error text is empty exactly when the call succeeds, so a caller always has something
        // to show for a failure.
        EXPECT_EQ(error.empty(), c.ok) << c.status;
        const auto requests = server.Requests();
        // One request for each call, so a failed sign-up is not repeated behind the caller's back.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].rfind("POST /subscribe/ HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(requests[0].find("\r\nX-Requested-With: XMLHttpRequest\r\n"), std::string::npos);
        EXPECT_NE(requests[0].find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
        EXPECT_EQ(onlinetest::Body(requests[0]), "email=ann%2Bdev%40x.org&list=vantorix-dev");
    }
    // Nobody listening: a failed transfer.
    wxString error;
    EXPECT_FALSE(OnlineRules::PostMailingListSignUp("http://127.0.0.1:1/subscribe/", "a@b.c", &error));
    // Here no status exists to report, so the text starts with the name of the libcurl call that
    // failed.
    EXPECT_TRUE(error.StartsWith("curl_easy_perform() failed: ")) << error;
}
