// The registration dialog and the notice window with a real toolkit under
// Xvfb. The dialog verifies against the stub of the web API (TLS on
// 127.0.0.1) through the headless runtime's network thread; message boxes
// are answered by a hook that records them.
#include "online/RegistrationDialog.h"
#include "web_stub.h"

#include "online/online_server.h"
#include "kit/Tidings.h"
#include "kit/NoticePage.h"
#include "kit/TidingsFrame.h"
#include "gui_test_main.h"
#include "system/device_identity.h"
#include "system/settings.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

// The namespace declares this variable and the program needs exactly one definition of it, which
// is this one.
std::atomic<int> nettest::systemGame{0};

namespace {

struct Box {
    wxString caption, message;
};

// Keeps modal dialogs from blocking the tests: each one is recorded on entry and answered at once
// with OK.
class Boxes : public wxModalDialogHook {
public:
    std::vector<Box> seen;
    bool Saw(const wxString& caption) const
    {
        for (const Box& b : seen)
            if (b.caption == caption)
                return true;
        return false;
    }

protected:
    // wxWidgets calls this before a dialog is shown modally. Any result but wxID_NONE suppresses
    // the dialog and becomes the return value of ShowModal.
    int Enter(wxDialog* dialog) override
    {
        Box b{dialog->GetTitle(), wxString()};
        // A message dialog keeps its caption and message apart from the window title. For other
        // dialogs the cast gives null, and the title is recorded with an empty message.
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            b.caption = box->GetCaption();
            b.message = box->GetMessage();
        }
        seen.push_back(b);
        return wxID_OK;
    }
    // Pure virtual in the base class, so it has to be there although nothing needs undoing.
    void Exit(wxDialog*) override {}
};

// Every line of the toolkit's log, to check that no secret is written.
class LogLines : public wxLog {
public:
    wxString text;

protected:
    // Each message gets its own line, so the end of one and the start of the next cannot form a
    // false match in a search.
    void DoLogText(const wxString& msg) override { text += msg + "\n"; }
};

// Both pointers are set by the start-up callback in main. The hook is a local of main, while the
// log target belongs to wxLog once it is active.
Boxes* gBoxes = nullptr;
LogLines* gLog = nullptr;

// Runs the button's handler before it returns. The event goes out even if the button is disabled,
// so the tests check IsEnabled themselves.
void Click(wxButton* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->HandleWindowEvent(click);
}

// Stands in for a turn of the main loop. It delivers posted events and gives wxWidgets the chance
// to delete top-level windows, which Destroy merely schedules.
void Idle()
{
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    wxYield();
}

} // namespace

class RegistrationDialogFlow : public webtest::WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // Gives the simulator a known network, so that it counts as online. The offline part of
        // ARefusedToken removes the same entry again.
        settings_setWifiPassword("test1", "");
        // The recorders are shared by all tests of the program, so what an earlier test left has
        // to go.
        gBoxes->seen.clear();
        gLog->text.clear();
    }
    void TearDown() override
    {
        // A test that ended early may leave its dialog open, and Open would hand that one to the
        // next test. Idle then carries out the scheduled deletion.
        if (RegistrationDialog* open = RegistrationDialog::Current()) {
            open->Destroy();
            Idle();
        }
        system_setAccessToken(nullptr);
        WebTest::TearDown();
    }
    // Idle runs inside the condition, so events posted meanwhile by the network thread are
    // delivered before done is asked.
    bool PumpUI(const std::function<bool()>& done)
    {
        return Pump([&] {
            Idle();
            return done();
        });
    }
    static std::string Stored()
    {
        char* token = system_copyAccessToken();
        std::string out = token ? token : "<none>";
        free(token);
        return out;
    }
};

TEST_F(RegistrationDialogFlow, ALinkFillsTheFieldsAndAnAcceptedTokenIsStoredOnce)
{
    system_setAccessToken(nullptr);
    stub->Answer("POST /api/v2/auth_echo/", 200, "");
    // The field must show the decoded token: %25 becomes "%" and %2B becomes "+", so tok%25en%2B1
    // reads tok%en+1.
    RegistrationDialog* dialog = RegistrationDialog::Open(
        nullptr, "vantorix-simulator:registration?access_token=tok%25en%2B1&serial=VXA1-0001-EXTRA");
    EXPECT_EQ(dialog->tokenField->GetValue(), "tok%en+1");
    EXPECT_EQ(dialog->serialField->GetValue(), "VXA1-0001-EXTRA");
    EXPECT_TRUE(dialog->registerButton->IsEnabled());
    // One dialog at a time: a second link lands in the open one.
    EXPECT_EQ(RegistrationDialog::Open(nullptr, "vantorix-simulator:other?serial=X"), dialog);
    // The second link does not name the registration host, so it returns the open dialog but
    // leaves its fields alone.
    EXPECT_EQ(dialog->serialField->GetValue(), "VXA1-0001-EXTRA");

    // No events are processed between the click and the next checks, so they see the dialog while
    // the answer is still outstanding.
    Click(dialog->registerButton);
    EXPECT_TRUE(dialog->IsVerifying());
    EXPECT_FALSE(dialog->registerButton->IsEnabled());
    EXPECT_EQ(Stored(), "<none>"); // the candidate is not stored before it is accepted
    EXPECT_FALSE(dialog->Close(false)); // closing waits for the answer
    EXPECT_EQ(RegistrationDialog::Current(), dialog);

    ASSERT_TRUE(PumpUI([] { return gBoxes->Saw("Success!"); }));
    EXPECT_EQ(Stored(), "tok%en+1");
    const auto requests = stub->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The header carries the token as it is, without percent-encoding.
    EXPECT_NE(requests[0].find("\r\nAuthorization: Token tok%en+1\r\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((rt->diskRoot() + "/System/access_token").c_str(), &st), 0);
    // The mask leaves only the permission bits: the owner may read and write the token file,
    // nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    wxString serial;
    EXPECT_TRUE(wxConfigBase::Get()->Read("SerialNumber", &serial));
    EXPECT_EQ(serial, "VXA1-0001-EXTRA");
    // The settings keep all 15 characters of the serial number, whereas the system keeps the first
    // 12.
    EXPECT_STREQ(system_getSerialNumber(), "VXA1-0001-EX");
    ASSERT_TRUE(PumpUI([] { return RegistrationDialog::Current() == nullptr; })); // it closed itself
    // Searching for the start of the token also finds one that was logged cut short.
    EXPECT_EQ(gLog->text.Find("tok%en"), wxNOT_FOUND) << gLog->text;
    for (const auto& line : rt->log().lines())
        EXPECT_EQ(line.text.find("tok%en"), std::string::npos) << line.text;
}

TEST_F(RegistrationDialogFlow, ARefusedTokenLeavesTheStoredOneAndTheDialogOpen)
{
    system_setAccessToken("old-token");
    stub->Answer("POST /api/v2/auth_echo/", 401, "{\"detail\":\"Invalid token.\"}");
    RegistrationDialog* dialog = RegistrationDialog::Open(nullptr, wxString());
    EXPECT_EQ(dialog->tokenField->GetValue(), "old-token");
    dialog->tokenField->SetValue("   ");
    dialog->serialField->SetValue("S2");
    EXPECT_FALSE(dialog->registerButton->IsEnabled()); // blanks count as empty
    dialog->tokenField->SetValue("  new-token ");
    EXPECT_TRUE(dialog->registerButton->IsEnabled());
    Click(dialog->registerButton);
    // The blanks are trimmed when the button is pressed, and the trimmed text is written back to
    // the field and sent.
    EXPECT_EQ(dialog->tokenField->GetValue(), "new-token");
    EXPECT_EQ(Stored(), "old-token");
    ASSERT_TRUE(PumpUI([] { return gBoxes->Saw("Unable to Register."); }));
    // A refusal must not cost the user the token that worked before.
    EXPECT_EQ(Stored(), "old-token");
    EXPECT_EQ(RegistrationDialog::Current(), dialog);
    EXPECT_FALSE(dialog->IsVerifying());
    EXPECT_TRUE(dialog->registerButton->IsEnabled());
    EXPECT_NE(stub->Last().find("\r\nAuthorization: Token new-token\r\n"), std::string::npos);

    // Offline: nothing is asked and nothing stored.
    settings_removeSSID("test1");
    // The count is taken before the click, so that a request made while offline would show as a
    // difference.
    const size_t asked = stub->Count();
    Click(dialog->registerButton);
    // Expected straight after the click, without processing events: the offline check happens
    // before any verification starts.
    EXPECT_TRUE(gBoxes->Saw("The Simulator is offline."));
    EXPECT_FALSE(dialog->IsVerifying());
    EXPECT_EQ(stub->Count(), asked);

    // Reset removes the stored token and empties its field.
    wxCommandEvent reset(wxEVT_BUTTON);
    dialog->OnReset(reset);
    EXPECT_EQ(Stored(), "<none>");
    EXPECT_EQ(dialog->tokenField->GetValue(), "");
    EXPECT_FALSE(dialog->registerButton->IsEnabled());
    // With no verification under way the dialog accepts the close, which it refuses while it waits
    // for an answer.
    EXPECT_TRUE(dialog->Close(false));
    Idle();
    EXPECT_EQ(RegistrationDialog::Current(), nullptr);
}

TEST_F(RegistrationDialogFlow, AResultAfterTheDialogWentIsDropped)
{
    RegistrationDialog::PostRegistrationResult(1); // no dialog: nothing happens
    RegistrationDialog* dialog = RegistrationDialog::Open(nullptr, wxString());
    // Code 1 reports nothing this dialog asked for. Acting on it would show a box or store a token
    // that was never verified.
    RegistrationDialog::PostRegistrationResult(1); // not asked for: ignored
    Idle();
    EXPECT_TRUE(gBoxes->seen.empty());
    EXPECT_EQ(Stored(), "<none>");
    dialog->Destroy();
    Idle();
}

namespace {

class ResultSink : public wxEvtHandler {
public:
    // 99 marks "no result yet"; the codes that the notice tests expect are 0, 1 and -1.
    int code = 99;
    ResultSink()
    {
        Bind(VWX::EVT_TIDINGS_RESULT, [this](wxThreadEvent& e) { code = e.GetInt(); });
    }
};

// Returns a notice that has finished loading. The server and the sink end with this function, so
// the result has to be in before it returns. The caller takes over the notice.
VWX::Tidings* Fetch(const std::string& body)
{
    onlinetest::Server server;
    server.Answer(200, body);
    wxConfigBase::Get()->Write("/Tidings/ServiceURL", wxString(server.Base()));
    ResultSink sink;
    auto* notice = new VWX::Tidings("3.1.2", "213590");
    EXPECT_EQ(notice->StartRequest(&sink, false), 0);
    // No main loop runs, so pending events are processed here, for at most 2000 rounds of 5 ms,
    // about ten seconds.
    for (int i = 0; i < 2000 && sink.code == 99; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxMilliSleep(5);
    }
    EXPECT_EQ(sink.code, 0) << body;
    return notice;
}

} // namespace

TEST(NoticeWindow, TheExtraButtonNeedsACaptionAndAnHttpsLink)
{
    // The flag is static and stays off for the rest of the program, which also keeps the web view
    // from being loaded before the module test.
    VWX::TidingsFrame::useWebView = false;
    struct {
        const char* body;
        bool button;
    } cases[] = {
        {R"({"ID":"1","URL":"https://n.example/","buttonCaption":"Get","buttonURL":"https://d.example/"})", true},
        {R"({"ID":"2","URL":"https://n.example/","buttonCaption":"Get"})", false},
        {R"({"ID":"3","URL":"https://n.example/","buttonURL":"https://d.example/"})", false},
        {R"({"ID":"4","URL":"https://n.example/","buttonCaption":"Get","buttonURL":"vantorix-simulator:registration"})",
         false},
    };
    for (const auto& c : cases) {
        // The notice is handed to the frame, and the test does not release it itself.
        auto* frame = new VWX::TidingsFrame(nullptr, Fetch(c.body), true);
        EXPECT_TRUE(frame->IsShown()) << c.body; // without a web view it shows at once
        // Both the caption and an accepted link are needed. In the fourth row the link is refused,
        // so the notice has no button address and the button is left out.
        EXPECT_EQ(frame->GetExtraButton() != nullptr, c.button) << c.body;
        EXPECT_FALSE(frame->GetCheckBox()->IsShown());
        frame->ShowCheckBox("Don't show this update again", true);
        EXPECT_TRUE(frame->GetCheckBox()->IsShown());
        EXPECT_EQ(frame->GetCheckBox()->GetLabel(), "Don't show this update again");
        EXPECT_FALSE(frame->IsChecked());
        frame->Destroy();
        // Lets the scheduled deletion happen before the next row opens its window.
        Idle();
    }
    EXPECT_FALSE(VWX::TidingsFrame::MayNavigateTo("vantorix-simulator:registration?access_token=x&serial=y"));
    EXPECT_FALSE(VWX::TidingsFrame::MayNavigateTo("http://n.example/"));
    EXPECT_TRUE(VWX::TidingsFrame::MayNavigateTo("https://n.example/more"));
}

namespace {
// On Linux /proc/self/maps lists every file mapped into the process, shared libraries included.
// The name looked for is that of the GTK 3 Unicode build of wxWidgets; with another build this
// would give false even with the library loaded.
bool WebViewLibraryLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libwx_gtk3u_webview") != std::string::npos)
            return true;
    return false;
}
} // namespace

// The web page lives in a module of its own: nothing the program links
// brings the web view in, and the module loads with every symbol it needs.
TEST(NoticeWindow, TheWebPageIsAModuleLoadedOnDemand)
{
    // Has to come before the load, and holds only while nothing earlier in this process has loaded
    // the module.
    EXPECT_FALSE(WebViewLibraryLoaded());
    EXPECT_TRUE(VWX::LoadNoticePageModule(VX_NOTICE_MODULE));
    EXPECT_TRUE(WebViewLibraryLoaded());
}

int main(int argc, char** argv)
{
    Boxes boxes;
    return RunGuiTests(
        argc, argv, "vxonlinegui",
        [&] {
            // SetActiveTarget returns the former target for the caller to delete and takes over
            // the new one, so gLog must not be deleted here.
            gLog = new LogLines;
            delete wxLog::SetActiveTarget(gLog);
            gBoxes = &boxes;
            // Registration is undone in the closing callback, because the hook is a local object
            // and must not stay registered after it is gone.
            boxes.Register();
        },
        [&] { boxes.Unregister(); });
}
