// SamplerThread: the worker behind "Simulator - Lua". About every 15 ms it
// takes one snapshot of the running game's Lua stack (lua_sampleStack, under
// the Lua lock and nothing else), queues the text, and posts at most one
// wxEVT_THREAD at a time to its owner; the owner takes the whole batch and
// re-arms the notification. It never touches a window or decodes anything.
#pragma once
#include <vector>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

class SamplerThread : public wxThread {
public:
    SamplerThread(wxEvtHandler* owner, int eventId);
    ~SamplerThread() override;

    // GUI thread: swaps the queue into texts (oldest first) and leaves it empty.
    void TakeSamples(std::vector<wxString>& texts);
    // GUI thread: the owner may be notified again.
    void AllowNotify();

    // The pause between passes (ms); tests shorten it.
    void SetPeriod(int milliseconds) { m_period = milliseconds; }

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    void SampleOnce();
    void NotifyOwner();

    wxEvtHandler* m_owner;
    int m_eventId;
    wxMutex m_queueLock{wxMUTEX_RECURSIVE};
    std::vector<wxString> m_queue;
    bool m_notifyArmed = true;
    int m_period = 15;
};
