// The web-service client against the stub of the web API: request paths,
// the authentication lines (token, idempotency key, none), query and body
// encoding, error texts, the invalid-token answer, TLS for the service host
// whatever its name; and the device time and account endpoints.
#include "web_stub.h"
#include "foundation/allocator.h"
#include "system/web/kova_client.h"
#include "system/lua_services.h"
#include "system/settings.h"
#include "system/system_api_services.h"

#include <regex>
#include <thread>

using namespace webtest;

// Adds nothing to WebTest; it names the group of tests that run on its stub and runtime. Tests of
// pure functions use the plain KovaClient group and start neither.
class KovaThreads : public WebTest {};

namespace {
// Takes over a string the client allocated: copies it, then frees it with vx_free. Null becomes
// "<null>", which keeps a missing string apart from an empty one.
std::string take(char* s)
{
    std::string out = s ? s : "<null>";
    vx_free(s);
    return out;
}

// One request's answer. Tests wait on calls, since status and body have no value that means "not
// answered yet".
struct Got {
    int calls = 0, status = 0;
    std::string body;
    std::thread::id thread;
};
// The answer callback for requests whose user pointer is a Got. It copies the body by length, so
// the record stays valid after the callback returns.
void gotAnswer(int status, char* body, size_t length, void* userdata)
{
    Got* g = (Got*)userdata;
    g->calls++;
    g->status = status;
    g->body = body ? std::string(body, length) : "<null>";
    g->thread = std::this_thread::get_id();
}

// Looks for a whole header line, with a break on both sides, so "X-Extra: 1" is not found in
// "X-Extra: 12". The request line has no break before it and can't match.
bool hasLine(const std::string& request, const std::string& line)
{
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}
}  // namespace

TEST(KovaClient, UrlEncodingQueriesAndJsonBodies)
{
    // A space becomes "+", and other reserved bytes become "%" with lower-case hex. Encoding goes
    // byte by byte, so the two bytes of an accented letter give two escapes. Bytes from 0x80 up
    // would come out wrong if they were treated as negative chars.
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"a &c", "a+%26c"}, {"\xc3\xa9", "%c3%a9"}, {"-._~", "-._~"}, {"", ""}, {"a/b?c=d", "a%2fb%3fc%3dd"},
                 {"\x7f\x80\xff", "%7f%80%ff"}};
    for (const auto& k : cases) EXPECT_EQ(take(url_encode(k.in)), k.out) << k.in;
    // Keys and values alternate, and a null key ends the list. Values are encoded, so "2 3"
    // arrives as "2+3".
    const char* pairs[] = {"firmware_version", "30101", "page", "2 3", nullptr};
    EXPECT_EQ(take(kova_buildQuery("games/paged/user/", pairs)), "games/paged/user/?firmware_version=30101&page=2+3");
    const char* none[] = {nullptr};
    // Without pairs there is no "?" either, whether the list is empty or null.
    EXPECT_EQ(take(kova_buildQuery("x/", none)), "x/");
    EXPECT_EQ(take(kova_buildQuery("x/", nullptr)), "x/");
    const char* body[] = {"k", "q\"b\\n\n\t\x01", "two", "", nullptr};
    size_t length = 0;
    std::string json = take(kova_buildJSONBody(body, &length));
    EXPECT_EQ(json, "{\"k\":\"q\\\"b\\\\n\\n\\t\\u0001\",\"two\":\"\"}");
    // The length leaves out the terminating NUL.
    EXPECT_EQ(length, json.size());
    // No pairs at all means no body, not an empty object.
    EXPECT_EQ(kova_buildJSONBody(nullptr, &length), nullptr);
}

TEST(KovaClient, IdsThatBecomePathsAreChecked)
{
    for (const char* good : {"com.example.game", "a", "a-b_c.d9"}) EXPECT_TRUE(kova_isValidBundleID(good)) << good;
    // Dots may separate parts but not start, end or double up, so no id can become a ".." step in
    // a path.
    for (const char* bad : {"", "..", "a..b", ".a", "a.", "a/b", "a\\b", "a b", "../x"})
        EXPECT_FALSE(kova_isValidBundleID(bad)) << bad;
    // Board ids are looser than bundle ids: spaces and non-ASCII letters pass, while separators,
    // dot names and control characters do not.
    for (const char* good : {"high", "level 1", "a.b", "Überall"}) EXPECT_TRUE(kova_isValidBoardID(good, strlen(good)));
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "x..y", "\t"})
        EXPECT_FALSE(kova_isValidBoardID(bad, strlen(bad))) << bad;
    // The length is passed separately, so all three bytes are checked; a check up to the first NUL
    // would see a valid "a".
    EXPECT_FALSE(kova_isValidBoardID("a\0b", 3)) << "an embedded NUL";
    EXPECT_FALSE(kova_isValidBoardID(nullptr, 0));
}

TEST(KovaClient, TheWalkerTracksDepthAndArrayPositions)
{
    struct Seen {
        std::string log;
    } seen;
    KovaJSONWalker w = {};
    w.result = &seen;
    w.onValue = [](KovaJSONWalker* w, const char* key, int type, JSONValue v) {
        Seen* s = (Seen*)w->result;
        // Writes key@depth#index, with the text added for strings, so one comparison covers the
        // order of the calls and the walker's state in each.
        s->log += std::string(key ? key : "-") + "@" + std::to_string(w->depth) + "#" +
                  std::to_string(kova_walkerArrayIndex(w)) + (type == kJSONString ? "=" + std::string(v.data.stringval) : "") + " ";
    };
    kova_walkJSON("[{\"a\":\"x\"},{\"b\":1,\"c\":[\"y\",\"z\"]}]", &w);
    EXPECT_EQ(w.errorText, nullptr);
    // In the first object "a" has depth 2, array plus object, and index 0; "b" sits in the second
    // object, index 1. The strings under "c" are one level deeper, report the key of their array,
    // and count from 0 again in it.
    EXPECT_EQ(seen.log, "a@2#0=x b@2#1 c@3#0=y c@3#1=z ");
    seen.log.clear();
    // The same walker is used again, now on text that breaks off after a key.
    kova_walkJSON("{\"a\":", &w);
    EXPECT_NE(w.errorText, nullptr);
    // Outside any array there is no position, which is given as -1.
    EXPECT_EQ(kova_walkerArrayIndex(&w), -1);
    kova_freeWalker(&w);
}

TEST_F(KovaThreads, ErrorTextsOfFailedAnswers)
{
    // "detail" and "error" serve as the text, and "message" wins over "error". An object with none
    // of them yields the status number, and a body that isn't JSON a fixed text. Without a body,
    // -16 has its own wording, while 0 and -21 show the number.
    struct {
        int status;
        const char* body;
        const char* text;
    } cases[] = {
        {400, "{\"detail\":\"Too slow.\"}", "Too slow."},
        {400, "{\"error\":\"bad_thing\"}", "bad_thing"},
        {400, "{\"error\":\"e\",\"message\":\"m\"}", "m"},
        {500, "{\"other\":1}", "Server Error: 500"},
        {502, "<html>", "Bad response from server."},
        {0, nullptr, "Internal Error: 0"},
        {-16, nullptr, "Wi-Fi not available"},
        {-21, nullptr, "Internal Error: -21"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(take(kova_errorText(k.status, k.body, k.body ? strlen(k.body) : 0)), k.text) << k.status;
}

TEST_F(KovaThreads, RequestsCarryTheTokenOrAnIdempotencyKeyAndTheAgent)
{
    system_setAccessToken("tok-123");
    // The registration path is listed twice because two requests to it follow, and prepared
    // answers are used up in order.
    for (const char* e : {"device/settings/", "device/register/SER1/", "device/register/SER1/"})
        stub->Answer(std::string("GET /api/v2/") + e, 200, "{}");
    Got settings, pin1, pin2;
    const char* query[] = {"firmware_version", "30101", nullptr};
    char* extra = vx_strdup("X-Extra: 1\r\n");
    ASSERT_EQ(kova_get("device/settings/", query, extra, gotAnswer, &settings), 0);
    ASSERT_EQ(kova_get("device/register/SER1/", nullptr, nullptr, gotAnswer, &pin1), 0);
    ASSERT_EQ(kova_get("device/register/SER1/", nullptr, nullptr, gotAnswer, &pin2), 0);
    // Waiting for the last request is enough because they are answered in the order they were
    // made; the checks on the first one rely on this.
    ASSERT_TRUE(Pump([&] { return pin2.calls > 0; }));
    EXPECT_EQ(settings.status, 200);
    EXPECT_EQ(settings.body, "{}");
    EXPECT_EQ(settings.thread, std::this_thread::get_id());
    auto requests = stub->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // Searching backwards from position 0 can only match at the very start, so this tests a
    // prefix.
    EXPECT_EQ(requests[0].rfind("GET /api/v2/device/settings/?firmware_version=30101 HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_TRUE(hasLine(requests[0], "Authorization: Token tok-123"));
    EXPECT_TRUE(hasLine(requests[0], "User-Agent: Vantorix/Sim"));
    EXPECT_TRUE(hasLine(requests[0], "X-Extra: 1"));
    // The key is 16 letters or digits. The group captures it so that the two requests' keys can be
    // compared.
    std::regex key("\r\nIdempotency-Key: ([0-9A-Za-z]{16})\r\n");
    std::smatch m1, m2;
    ASSERT_TRUE(std::regex_search(requests[1], m1, key)) << requests[1];
    ASSERT_TRUE(std::regex_search(requests[2], m2, key));
    EXPECT_NE(m1[1].str(), m2[1].str()) << "a new key per request";
    // The registration request carries no token although one is stored at this point.
    EXPECT_EQ(requests[1].find("Authorization"), std::string::npos);
    // Without a stored token no authorization line goes out.
    system_setAccessToken(nullptr);
    Got plain;
    ASSERT_EQ(kova_get("device/settings/", nullptr, nullptr, gotAnswer, &plain), 0);
    ASSERT_TRUE(Pump([&] { return plain.calls > 0; }));
    EXPECT_EQ(stub->Last().find("Authorization"), std::string::npos);
}

TEST_F(KovaThreads, APostCarriesItsJsonBodyAndTheContentType)
{
    system_setAccessToken("tok");
    stub->Answer("POST /api/v2/auth_echo/", 200, "");
    Got got;
    const char* pairs[] = {"verify", "registration", nullptr};
    ASSERT_EQ(kova_postJSON("auth_echo/", pairs, gotAnswer, &got), 0);
    ASSERT_TRUE(Pump([&] { return got.calls > 0; }));
    std::string r = stub->Last();
    EXPECT_TRUE(hasLine(r, "Content-Type: application/json; charset=utf-8"));
    EXPECT_TRUE(hasLine(r, "Authorization: Token tok"));
    // The blank line ends the headers, so the JSON must follow it directly.
    EXPECT_NE(r.find("\r\n\r\n{\"verify\":\"registration\"}"), std::string::npos) << r;
}

TEST_F(KovaThreads, TheServiceHostIsReachedOnlyOverTls)
{
    // A plain server as the override: the handshake fails, the token never goes out.
    std::mutex lock;
    // Declared before the server, along with the lock and the flag, so they are destroyed after
    // it; its handler may use them until it stops.
    std::string seen;
    std::atomic<bool> served{false};
    nettest::Server plain([&](nettest::Peer& p) {
        // Answers before reading, so a client that waits for a TLS handshake gets plain HTTP text
        // instead.
        p.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        std::string got = p.ReadUntil("\r\n\r\n");
        std::lock_guard<std::mutex> g(lock);
        seen = got;
        // Set after the text is stored, so a test that sees the flag also finds the text.
        served = true;
    });
    platform_setServiceHostOverride(("127.0.0.1:" + std::to_string(plain.port)).c_str());
    system_setAccessToken("secret-token");
    Got got;
    ASSERT_EQ(kova_get("device/settings/", nullptr, nullptr, gotAnswer, &got), 0);
    // The client may fail before the server has stored what it read, so both sides are awaited.
    ASSERT_TRUE(Pump([&] { return got.calls > 0 && served; }));
    // A negative status is a network error; an accepted plain answer would have given 200.
    EXPECT_LT(got.status, 0);
    // A single connection shows that the client did not try again without TLS.
    EXPECT_EQ(plain.accepted.load(), 1);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(seen.find("secret-token"), std::string::npos);
    EXPECT_EQ(seen.find("GET "), std::string::npos);
}

TEST_F(KovaThreads, TheInvalidTokenAnswerClearsTheTokenFromTheNextFrame)
{
    system_setAccessToken("old-token");
    stub->Answer("GET /api/v2/device/settings/", 401, "{\"detail\":\"The provided device token was invalid.\"}");
    stub->Answer("GET /api/v2/device/settings/", 200, "{}");
    std::string error;
    // The callback captures nothing, so it reaches the local string through this static pointer.
    static std::string* errorOut;
    errorOut = &error;
    kova_getDeviceSettings([](DeviceSettings*, const char* e) { *errorOut = e ? e : "<none>"; });
    ASSERT_TRUE(Pump([&] { return !error.empty(); }));
    EXPECT_EQ(error, "The provided device token was invalid.");
    // The token is dropped on the frame after the answer, so one more frame has to run before the
    // check.
    rt->runFrames(1);
    EXPECT_FALSE(system_hasAccessToken());
    Got later;
    ASSERT_EQ(kova_get("device/settings/", nullptr, nullptr, gotAnswer, &later), 0);
    ASSERT_TRUE(Pump([&] { return later.calls > 0; }));
    EXPECT_EQ(stub->Last().find("Authorization"), std::string::npos);
}

TEST_F(KovaThreads, TheRegistrationFlow)
{
    system_setSerialNumber("VXA1-0001");
    stub->Answer("GET /api/v2/device/register/VXA1-0001/", 200, "{\"pin\":\"ABC123\",\"serial\":\"VXA1-0001\"}");
    stub->Answer("GET /api/v2/device/register/VXA1-0001/complete/", 200,
                 "{\"registered\":true,\"access_token\":\"new-token\",\"serial\":\"VXA1-0001\"}");
    stub->Answer("GET /api/v2/device/register/VXA1-0001/complete/", 200, "{\"registered\":false}");
    // Static so that the callbacks, which capture nothing, can reach it; cleared because it
    // outlives a run of the test.
    static std::string log;
    log.clear();
    kova_getRegistrationPIN([](RegistrationPIN* p, const char* e) {
        log += p ? std::string("pin ") + p->pin + " " + p->serial + ";" : std::string("pin error ") + e + ";";
    });
    // Asked without waiting for the PIN. The log below shows that the answers still come back in
    // the order of asking.
    kova_completeRegistration([](RegistrationStatus* s, const char* e) {
        log += s ? std::string("done ") + std::to_string(s->registered) + " " + s->accessToken + ";" : std::string("error ") + e + ";";
        RegistrationStatus_free(s);
    });
    ASSERT_TRUE(Pump([&] { return log.find("done") != std::string::npos; }));
    EXPECT_EQ(log, "pin ABC123 VXA1-0001;done 1 new-token;");
    char* token = system_copyAccessToken();
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, "new-token");
    // This copy is released with free, unlike the client's strings, which go through vx_free.
    free(token);
    // The next completion without a token deletes the stored one.
    log.clear();
    kova_completeRegistration([](RegistrationStatus* s, const char* e) {
        log += s ? "done;" : std::string("error ") + e + ";";
        // The callback frees the status it is given. On an error s is null, and the free function
        // is called with that too.
        RegistrationStatus_free(s);
    });
    ASSERT_TRUE(Pump([&] { return !log.empty(); }));
    // The answer has status 200 but says "registered" is false, and the client reports that as an
    // error.
    EXPECT_EQ(log, "error Server error encountered when checking registration status;");
    EXPECT_FALSE(system_hasAccessToken());
    // The PIN answer without a pin; the token check with a candidate.
    stub->Answer("GET /api/v2/device/register/VXA1-0001/", 200, "{\"serial\":\"VXA1-0001\"}");
    stub->Answer("POST /api/v2/auth_echo/", 200, "");
    stub->Answer("POST /api/v2/auth_echo/", 401, "{\"detail\":\"no\"}");
    log.clear();
    // An answer without a pin still counts as a success and logs "pin;". The callback therefore
    // does not read p->pin.
    kova_getRegistrationPIN([](RegistrationPIN* p, const char* e) { log += p ? "pin;" : std::string(e) + ";"; });
    // The token under test is passed in. None is stored at this point, so the header checked at
    // the end can only come from the argument.
    kova_verifyRegistration("candidate", [](int ok) { log += "verify " + std::to_string(ok) + ";"; });
    kova_verifyRegistration("candidate", [](int ok) { log += "verify " + std::to_string(ok) + ";"; });
    ASSERT_TRUE(Pump([&] { return log.find("verify 0") != std::string::npos; }));
    EXPECT_EQ(log, "pin;verify 1;verify 0;");
    auto requests = stub->Requests();
    // The last two requests are the two checks, so this is the first of them.
    EXPECT_TRUE(hasLine(requests[requests.size() - 2], "Authorization: Token candidate"));
}

TEST_F(KovaThreads, DeviceSettingsAndPlayerProfile)
{
    system_setAccessToken("tok");
    stub->Answer("GET /api/v2/device/settings/", 200, "{\"device\":{\"firmware_channel\":\"beta\",\"name\":\"Desk\"}}");
    stub->Answer("GET /api/v2/player/", 200, "{\"username\":\"ann\",\"timezone\":\"UTC\",\"uuid\":\"u1\",\"date_joined\":\"d\"}");
    stub->Answer("GET /api/v2/player/x%2fy/", 200, "{\"username\":\"bob\"}");
    static std::string log;
    log.clear();
    kova_getDeviceSettings([](DeviceSettings* s, const char* e) {
        log += s ? std::string(s->firmwareChannel) + "/" + s->name + ";" : std::string(e) + ";";
    });
    // A null name asks for the device's own player at "player/"; a given name becomes part of the
    // path.
    kova_getPlayerInfo(nullptr, [](PlayerInfo* p, const char* e) {
        log += p ? std::string(p->username) + "/" + p->uuid + ";" : std::string(e) + ";";
        PlayerInfo_free(p);
    });
    // The slash in the name is sent as %2f, so it stays within one path segment and does not start
    // a new one.
    kova_getPlayerInfo("x/y", [](PlayerInfo* p, const char* e) {
        log += p ? std::string(p->username) + ";" : std::string(e) + ";";
        PlayerInfo_free(p);
    });
    // Each callback adds one semicolon, so three of them mean that all three answers are in.
    ASSERT_TRUE(Pump([&] { return std::count(log.begin(), log.end(), ';') == 3; }));
    EXPECT_EQ(log, "beta/Desk;ann/u1;bob;");
}

TEST_F(KovaThreads, LocalTimeUpdateStoresLocationAndOffset)
{
    system_setAccessToken("tok");
    // The service gives seconds and the settings hold minutes: 3600 / 60 = 60, and -12600 / 60 =
    // -210. A quoted number is read as well, and 5400.9 gives 90 without its fraction. The null
    // comes after the case that stored 90, so its 0 is not a leftover.
    struct {
        const char* offset;
        int minutes;
    } cases[] = {{"3600", 60}, {"-12600", -210}, {"\"19800\"", 330}, {"5400.9", 90}, {"null", 0}};
    static int result;
    for (const auto& k : cases) {
        stub->Set("GET /api/v2/device/time/", 200,
                     std::string("{\"success\":true,\"country_name\":\"Japan\",\"region_name\":\"Tokyo\",\"city\":\"Chiyoda\",\"gmt_offset\":") +
                         k.offset + "}");
        // Real results are 0 or more, so -1 means that the callback has not run yet.
        result = -1;
        ASSERT_EQ(kova_performLocalTimeUpdate([](int r) { result = r; }), 0);
        // 1 means that an update is running; it is set as soon as the call returns.
        EXPECT_EQ(kova_getLocalTimeUpdateState(), 1);
        ASSERT_TRUE(Pump([&] { return result >= 0; }));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(kova_getLocalTimeUpdateState(), 0);
        EXPECT_EQ(settings_getTimezoneOffset(), k.minutes) << k.offset;
        EXPECT_STREQ(settings_getTimezoneCity(), "Chiyoda");
        EXPECT_STREQ(settings_getTimezoneCountry(), "Japan");
    }
    // "success" false still stores what came before it; a second start while running answers 1.
    stub->Set("GET /api/v2/device/time/", 200, "{\"city\":\"Osaka\",\"success\":false}");
    result = -1;
    static int second;
    second = -1;
    kova_performLocalTimeUpdate([](int r) { result = r; });
    kova_performLocalTimeUpdate([](int r) { second = r; });
    // Checked before any frame runs: the second start is refused from inside the call.
    EXPECT_EQ(second, 1);
    ASSERT_TRUE(Pump([&] { return result >= 0; }));
    // State 2 stands for a failed update and stays until it is reset below.
    EXPECT_EQ(kova_getLocalTimeUpdateState(), 2);
    EXPECT_STREQ(settings_getTimezoneCity(), "Osaka");
    kova_resetTimeUpdateError();
    EXPECT_EQ(kova_getLocalTimeUpdateState(), 0);
    // Five cases and the failed update make six requests; the refused second start sent none.
    EXPECT_EQ(stub->Count(), 6u);
}

TEST_F(KovaThreads, ServerTimeNeedsATokenAndPassesTheAnswerOn)
{
    static std::string log;
    log.clear();
    kova_getServerTime([](const char* t, const char* e) { log += std::string(t ? t : "-") + "|" + (e ? e : "-") + ";"; });
    // Without a token the callback runs inside the call, so the log is already filled without
    // pumping, and the stub sees no request.
    EXPECT_EQ(log, "-|Internal Error: -20;");
    EXPECT_EQ(stub->Count(), 0u);
    system_setAccessToken("tok");
    stub->Answer("GET /api/v2/device/utctime/", 200, "2026-12-27T02:00:00Z");
    log.clear();
    kova_getServerTime([](const char* t, const char* e) { log += std::string(t ? t : "-") + "|" + (e ? e : "-") + ";"; });
    ASSERT_TRUE(Pump([&] { return !log.empty(); }));
    // The body is handed on as the text it is, and the error is null.
    EXPECT_EQ(log, "2026-12-27T02:00:00Z|-;");
    EXPECT_TRUE(hasLine(stub->Last(), "Authorization: Token tok"));
}
