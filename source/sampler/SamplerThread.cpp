// The simulator sampler thread; see the header. The Lua lock is held only
// for the snapshot; the copy, the conversion and the queue append happen
// after it is released, and the thread never holds both locks at once.
#include "sampler/SamplerThread.h"
#include "shared/PauseReason.h"
#include "RuntimeSeam.h"
#include <string>
#include <wx/log.h>
#include <wx/utils.h>

SamplerThread::SamplerThread(wxEvtHandler* owner, int eventId)
    : wxThread(wxTHREAD_JOINABLE), m_owner(owner), m_eventId(eventId)
{
}

SamplerThread::~SamplerThread() = default;

wxThread::ExitCode SamplerThread::Entry()
{
    wxLogMessage("SamplerThread::Entry");
    while (!TestDestroy()) {
        SampleOnce();
        NotifyOwner();
        wxMilliSleep(m_period);
    }
    return nullptr;
}

void SamplerThread::OnExit() { wxLogMessage("SamplerThread OnExit"); }

void SamplerThread::SampleOnce()
{
    if (IsSimulatorPaused())
        return;
    // gameLuaState is read under the lock only: the launch writes it on the
    // game thread, and an unlocked peek would be a data race. Taking a free
    // lock costs nothing; a busy one is handed over at the next instruction.
    const char* snapshot = nullptr;
    lua_lock_global();
    if (lua_State* L = gameLuaState)
        snapshot = lua_sampleStack(L);
    lua_unlock_global();
    // The host's buffer is written only by lua_sampleStack, and this thread
    // is its only caller: the copy after the unlock is safe.
    if (!snapshot || *snapshot == '\0')
        return;
    const std::string text(snapshot);
    wxString sample = wxString::FromUTF8(text.data(), text.size());
    wxMutexLocker guard(m_queueLock);
    m_queue.push_back(std::move(sample));
}

void SamplerThread::NotifyOwner()
{
    wxMutexLocker guard(m_queueLock);
    if (m_queue.empty() || !m_notifyArmed)
        return;
    wxThreadEvent event(wxEVT_THREAD, m_eventId);
    wxPostEvent(m_owner, event);
    m_notifyArmed = false;
}

void SamplerThread::TakeSamples(std::vector<wxString>& texts)
{
    wxMutexLocker guard(m_queueLock);
    texts.swap(m_queue);
}

void SamplerThread::AllowNotify()
{
    wxMutexLocker guard(m_queueLock);
    m_notifyArmed = true;
}
