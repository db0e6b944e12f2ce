// See the header. The signal handler only posts a semaphore; a thread of
// our own takes it, ends a debugger stop, asks the GUI thread to end and
// waits for it to answer. The GUI thread ends the modal dialogs one by one
// (each from the loop of the dialogs around it) and then closes the window.
// Modal dialogs are known from the toolkit's modal hook, which also holds the
// game's watchdog while one is up.
#include "app/ProcessEnding.h"
#include "RuntimeSeam.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <gtk/gtk.h>
#include <mutex>
#include <semaphore.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

namespace {

// The GUI thread has this long to take the request (it is between two
// events, or soon back from a stop), and then this long to finish the close.
constexpr auto kAnswerTime = std::chrono::seconds(4);
constexpr auto kCloseTime = std::chrono::seconds(15);

sem_t signalled;
std::atomic<int> signalNumber{0};
std::atomic<bool> requested{false};
void (*closeMain)() = nullptr;
std::atomic<void (*)()> endStops{nullptr};

// Whether the toolkit still runs (a request can be posted to it) and whether
// the GUI thread took the request. Never destroyed: the guard thread waits on
// it until the process ends.
struct State {
    std::mutex m;
    std::condition_variable answer;
    bool appRunning = false;
    bool answered = false;
};
State& state()
{
    static State* s = new State;
    return *s;
}

// GUI thread only: the modal dialogs open now, innermost last, and whether
// the ending has begun there.
std::vector<wxDialog*> openDialogs;
bool ending = false;

void EndStep();

class ModalHook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        if (requested.load())
            return wxID_CANCEL; // not shown: the process is ending
        openDialogs.push_back(dialog);
        sim_holdWatchdog(1); // the game cannot run meanwhile
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        auto at = std::find(openDialogs.rbegin(), openDialogs.rend(), dialog);
        if (at == openDialogs.rend())
            return; // refused in Enter
        openDialogs.erase(std::next(at).base());
        sim_holdWatchdog(0);
        // The next step runs from the loop around this dialog, once its own
        // loop has returned.
        if (ending && wxTheApp)
            wxTheApp->CallAfter([] { EndStep(); });
    }
};
ModalHook* modalHook = nullptr;

// A dialog in the toolkit's own modal loop ends through it; a native message
// or chooser dialog runs GTK's loop, which ends on a response.
void EndDialog(wxDialog* dialog)
{
    if (dialog->IsModal()) {
        dialog->EndModal(wxID_CANCEL);
        return;
    }
    GtkWidget* widget = static_cast<GtkWidget*>(dialog->GetHandle());
    if (widget && GTK_IS_DIALOG(widget))
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
}

// GUI thread: one step of the ending: the innermost dialog is asked to end
// (its end brings the next step), or the window closes.
void EndStep()
{
    ending = true;
    {
        std::lock_guard<std::mutex> lock(state().m);
        state().answered = true;
    }
    state().answer.notify_all();
    if (!openDialogs.empty()) {
        EndDialog(openDialogs.back());
        return;
    }
    if (closeMain)
        closeMain();
}

// Only async-signal-safe calls here.
void OnSignal(int sig)
{
    int expected = 0;
    if (signalNumber.compare_exchange_strong(expected, sig))
        sem_post(&signalled);
}

// What can be kept without the GUI thread, then the end.
[[noreturn]] void EndNow(const char* why)
{
    const int sig = signalNumber.load();
    fprintf(stderr, "Ending on signal %d: %s\n", sig, why);
    if (wxConfigBase* config = wxConfigBase::Get(false))
        config->Flush();
    fflush(nullptr);
    _exit(128 + sig);
}

void Guard()
{
    while (sem_wait(&signalled) != 0) {
    }
    requested.store(true);
    if (void (*end)() = endStops.load())
        end();
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    if (s.appRunning && wxTheApp) {
        wxTheApp->CallAfter([] { EndStep(); });
        wxWakeUpIdle();
        if (!s.answer.wait_for(lock, kAnswerTime, [&s] { return s.answered || !s.appRunning; }))
            EndNow("the window's thread does not answer");
    }
    // The close (or the teardown after it) runs: it is bounded all the same.
    s.answer.wait_for(lock, kCloseTime, [] { return false; });
    EndNow("the close did not finish");
}

} // namespace

void ProcessEnding_Start(void (*closeMainWindow)())
{
    closeMain = closeMainWindow;
    modalHook = new ModalHook;
    modalHook->Register();
    sem_init(&signalled, 0, 0);
    {
        std::lock_guard<std::mutex> lock(state().m);
        state().appRunning = true;
    }
    std::thread(Guard).detach();
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

void ProcessEnding_Stop()
{
    {
        std::lock_guard<std::mutex> lock(state().m);
        state().appRunning = false;
    }
    state().answer.notify_all();
    delete modalHook; // unregisters it
    modalHook = nullptr;
}

void ProcessEnding_SetStopEnder(void (*end)()) { endStops.store(end); }
