// RenderThread: the frame loop and the frame interval the owner sets after each frame.
#include "kit/RenderThread.h"
#include "kit/FramePacing.h"
#include <wx/utils.h>

namespace VWX {

wxDEFINE_EVENT(EVT_RENDER_FRAME, wxThreadEvent);

RenderThread::RenderThread(float periodMs, RenderInterface* o)
    : wxThread(wxTHREAD_DETACHED), period(periodMs), owner(o)
{
    stopwatch.Start();
}

RenderThread::~RenderThread()
{
    if (RenderInterface* o = owner.exchange(nullptr))
        o->RenderThreadDestroyed();
}

void RenderThread::SetFrameInterval(float milliseconds)
{
    period.store(milliseconds);
    semaphore.Post();
}

void RenderThread::Stop()
{
    if (IsPaused())
        Resume();
    enabled.exchange(false);
    semaphore.Post();
    Delete(); // a detached thread is not waited for
}

wxThread::ExitCode RenderThread::Entry()
{
    while (!TestDestroy()) {
        stopwatch.Start(0);
        if (!enabled.load()) {
            wxMilliSleep(1); // only between Stop's flag and its delete request
            continue;
        }
        RenderInterface* o = owner.load();
        if (wxEvtHandler* handler = o ? o->GetRenderEventHandler() : nullptr)
            wxQueueEvent(handler, new wxThreadEvent(EVT_RENDER_FRAME, wxID_ANY));
        semaphore.Wait();
        SleepOutFramePeriod(
            period.load(), [this] { return stopwatch.TimeInMicro().GetValue(); },
            [](int ms) { wxMilliSleep(ms); }, [](int us) { wxMicroSleep(us); });
    }
    return nullptr;
}

} // namespace VWX
