// RenderThread: the frame loop and the frame interval the owner sets after each frame.
#include "kit/RenderThread.h"
#include "kit/FramePacing.h"
#include <cerrno>
#include <ctime>
#include <wx/utils.h>

namespace VWX {

namespace {
// The monotonic clock ignores changes of the wall clock. SleepUntilMicros must use the same clock,
// as its deadlines derive from these values.
int64_t MonotonicMicros()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void SleepUntilMicros(int64_t until)
{
    timespec t{time_t(until / 1000000), long(until % 1000000) * 1000};
    // The deadline is absolute, so resuming after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}
} // namespace

wxDEFINE_EVENT(EVT_RENDER_FRAME, wxThreadEvent);

RenderThread::RenderThread(float periodMs, RenderInterface* o)
    : wxThread(wxTHREAD_DETACHED), period(periodMs), owner(o)
{
}

RenderThread::~RenderThread()
{
    // A detached thread deletes itself after Entry returns, which makes this the point where the
    // owner learns of the end.
    if (RenderInterface* o = owner.exchange(nullptr))
        o->RenderThreadDestroyed();
}

void RenderThread::SetFrameInterval(float milliseconds)
{
    // Stored before the post, so the woken loop already plans with the new period.
    period.store(milliseconds);
    semaphore.Post();
}

void RenderThread::Stop()
{
    if (IsPaused())
        Resume();
    // Cleared before the post, so the woken loop queues no further frame while the delete request
    // is still on its way.
    enabled.exchange(false);
    semaphore.Post();
    Delete(); // a detached thread is not waited for
}

wxThread::ExitCode RenderThread::Entry()
{
    int64_t start = MonotonicMicros();
    while (!TestDestroy()) {
        if (!enabled.load()) {
            wxMilliSleep(1); // only between Stop's flag and its delete request
            start = MonotonicMicros();
            continue;
        }
        RenderInterface* o = owner.load();
        if (wxEvtHandler* handler = o ? o->GetRenderEventHandler() : nullptr)
            wxQueueEvent(handler, new wxThreadEvent(EVT_RENDER_FRAME, wxID_ANY));
        // Also waits when there was no handler to queue to. Posts are counted, so an extra one
        // lets a later wait pass at once.
        semaphore.Wait();
        const FrameWait wait = PlanFrameWait(period.load(), start, MonotonicMicros());
        if (wait.sleep)
            SleepUntilMicros(wait.until);
        start = wait.nextStart;
    }
    return nullptr;
}

} // namespace VWX
