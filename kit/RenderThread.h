// The frame metronome: a detached thread that queues one frame event to its
// owner, waits until the owner has run the frame (SetFrameInterval posts the
// semaphore), then sleeps out the rest of the period before the next event
// (see FramePacing.h).
// Period, enabled flag and the owner's thread pointer are read and written on
// two threads, so all three are atomic.
#pragma once
#include <atomic>
#include <wx/event.h>
#include <wx/thread.h>

namespace VWX {

wxDECLARE_EVENT(EVT_RENDER_FRAME, wxThreadEvent);

class RenderThread;

class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    virtual wxEvtHandler* GetRenderEventHandler() { return nullptr; }
    // Called on the render thread as it ends; the owner forgets the thread.
    virtual void RenderThreadDestroyed() {}

    std::atomic<RenderThread*> renderThread{nullptr};
};

class RenderThread : public wxThread {
public:
    RenderThread(float periodMs, RenderInterface* owner);
    ~RenderThread() override;

    void SetFrameInterval(float milliseconds);
    float GetFrameInterval() const { return period.load(); }
    // Resumes a paused thread, disables it, wakes it and asks it to end
    // without waiting; the owner waits for RenderThreadDestroyed.
    void Stop();

protected:
    ExitCode Entry() override;

private:
    std::atomic<float> period;
    std::atomic<RenderInterface*> owner;
    wxSemaphore semaphore{0, 0};
    std::atomic<bool> enabled{true};
};

} // namespace VWX
