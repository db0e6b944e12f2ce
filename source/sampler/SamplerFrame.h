// SamplerFrame: the CPU sampler window. It samples one of three targets,
// "Simulator - Lua" (the sampler thread), "Device - Lua" and "Device - C"
// (trace commands to a connected device), keeps up to 100,000 samples of
// each kind and shows them: Lua samples in a timeline above a sample list
// or call tree, device C samples in a per-task call tree. It symbolises
// native addresses and saves what it holds as text. The main window creates
// it hidden and stops sampling whenever it hides it. GUI thread only.
#pragma once
#include "sampler/Addr2LineChild.h"
#include "sampler/DeviceCSamples.h"
#include "device/DeviceInterfaces.h"
#include "sampler/LuaTraceSample.h"
#include "sampler/SymbolDatabase.h"
#include <map>
#include <memory>
#include <vector>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/timer.h>

class CallTreeModel;
class DeviceCModel;
class DeviceConnection;
class SamplerThread;
class SamplerTimeline;
class SamplesModel;
namespace VWX {
class VCCapsuleControl;
}
class vxButton;
class wxBoxSizer;
class wxCheckBox;
class wxChoice;
class wxListBox;
class wxPanel;
class wxRadioButton;
class wxTextFile;
class wxThreadEvent;
class wxToggleButton;
struct CallTreeNode;

class SamplerFrame : public wxFrame, public TraceInterface {
public:
    enum Target : unsigned { SimulatorLua = 0, DeviceLua = 1, DeviceC = 2 };
    static constexpr size_t SampleLimit = 100000;
    static constexpr int ThreadEventId = 6054;
    static constexpr int Addr2LineEndId = 6055;

    SamplerFrame(wxWindow* parent, DeviceConnection* connection);
    ~SamplerFrame() override;

    bool Destroy() override;
    void StopSampling();

    // TraceInterface
    void ConnectionChanged(bool connected) override;
    void ReceiveLuaTrace(wxString trace) override;
    void ReceiveCTrace(wxString trace) override;

    // ---- operations the handlers run (public for the tests) ----
    bool StartSampling();
    void ClearSamples();
    void ParseLuaTrace(const wxString& text, bool fromDevice);
    void AddLuaTrace(std::unique_ptr<LuaTraceSample> sample);
    void AddCSample(const wxString& address, const wxString& task);
    void RefreshViews();
    void RebuildCallTree();
    void RebuildCTree();
    void ComputeFractionsNow();
    void SetTarget(unsigned target);
    void SetCallTreeMode(bool on);
    void SetInvertStack(bool on);
    void SetSeparateByLine(bool on);
    void SetHideSystemCalls(bool on);
    void SelectTask(const wxString& task);
    // After the ELF file dialog: the symbols choice gets the file's entry.
    void ChooseElf(const wxString& path);
    // Writes what the window holds to path; false (with the "Save Error" box) on failure.
    bool SaveSamples(const wxString& path);
    // How long a symbol lookup waits for addr2line (ms).
    void SetAddr2LineTimeout(int milliseconds) { m_addr2lineTimeout = milliseconds; }

    // ---- state (read by the tests) ----
    unsigned GetTarget() const { return m_target; }
    bool IsSimulatorSampling() const { return m_thread != nullptr; }
    bool IsDeviceSampling() const { return m_deviceSampling; }
    bool IsCallTreeMode() const { return m_callTreeMode; }
    const std::vector<std::unique_ptr<LuaTraceSample>>& AllSamples() const { return m_allSamples; }
    const std::vector<const LuaTraceSample*>& ShownSamples() const { return m_shownSamples; }
    const DeviceCSamples& CSamples() const { return m_cSamples; }
    const wxString& SelectedTask() const { return m_selectedTask; }
    const wxString& CurrentTask() const { return m_currentTask; }
    const std::map<wxString, std::unique_ptr<CSymbol>>& SymbolCache() const { return m_symbolCache; }
    const wxString& ElfPath() const { return m_elfPath; }
    Addr2LineChild* Addr2Line() const { return m_addr2line.get(); }
    SamplerThread* Thread() const { return m_thread; }

    wxChoice* targetChoice = nullptr;
    wxChoice* symbolsChoice = nullptr;
    wxToggleButton* sampleToggle = nullptr;
    SamplerTimeline* timeline = nullptr;
    wxDataViewCtrl* samplesView = nullptr;
    wxDataViewCtrl* callTreeView = nullptr;
    wxListBox* taskList = nullptr;
    wxDataViewCtrl* cView = nullptr;
    VWX::VCCapsuleControl* counter = nullptr;
    vxButton* saveButton = nullptr;
    wxPanel* luaOptions = nullptr;
    wxPanel* cOptions = nullptr;
    wxRadioButton* callTreeRadio = nullptr;
    wxRadioButton* samplesRadio = nullptr;
    wxCheckBox* invertStack = nullptr;
    wxCheckBox* luaSeparateByLine = nullptr;
    wxCheckBox* hideSystemCalls = nullptr;
    wxCheckBox* cSeparateByLine = nullptr;
    SamplesModel* samplesModel = nullptr;    // held by its view
    CallTreeModel* callTreeModel = nullptr;  // held by its view
    DeviceCModel* cModel = nullptr;          // also held by the window

private:
    void BuildControls();
    wxDataViewColumn* AppendTextColumn(wxDataViewCtrl* view, const wxString& title, int width);
    void ShowOptionsPanel(wxPanel* panel);
    void UpdateLayout();
    void UpdateStatus();
    void RebuildSampleList();
    bool StartSimulatorSampling();
    bool StartDeviceTrace(bool lua);
    void SendStopTrace();
    void StopThread();
    bool OpenSymbolDB();
    bool LocateToolchain();
    bool StartAddr2Line();
    const CSymbol* LookupSymbol(const wxString& address);
    void WriteAll(wxTextFile& file);

    void OnTargetChoice(wxCommandEvent& event);
    void OnSymbolSourceChoice(wxCommandEvent& event);
    void OnSampleToggle(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);
    void OnTimelineSelection(wxCommandEvent& event);
    void OnCallTreeRadio(wxCommandEvent& event);
    void OnSamplesRadio(wxCommandEvent& event);
    void OnInvertStack(wxCommandEvent& event);
    void OnSeparateByLine(wxCommandEvent& event);
    void OnHideSystemCalls(wxCommandEvent& event);
    void OnTaskSelected(wxCommandEvent& event);
    void OnSaveSamples(wxCommandEvent& event);
    void OnThreadSamples(wxThreadEvent& event);
    void OnAddr2LineEnded(wxThreadEvent& event);
    void OnTimer(wxTimerEvent& event);

    DeviceConnection* m_connection;
    unsigned m_target = SimulatorLua;
    SamplerThread* m_thread = nullptr;
    bool m_deviceSampling = false;
    bool m_callTreeMode = true;
    bool m_fractionsDirty = false;
    std::vector<std::unique_ptr<LuaTraceSample>> m_allSamples;
    std::vector<const LuaTraceSample*> m_shownSamples;
    LuaTraceClock m_clock;
    wxTimer m_timer;

    // device C samples
    DeviceCSamples m_cSamples;
    wxString m_currentTask;
    wxString m_selectedTask;

    // symbols
    std::map<wxString, std::unique_ptr<CSymbol>> m_symbolCache;
    SymbolDatabase m_symbolDB;
    wxString m_elfPath;
    std::unique_ptr<Addr2LineChild> m_addr2line;
    int m_addr2lineTimeout = 1000;

    wxBoxSizer* m_mainSizer = nullptr;
    wxBoxSizer* m_bottomSizer = nullptr;
    wxSizer* m_cRow = nullptr;
    wxPanel* m_currentPanel = nullptr;
    bool m_destroyed = false;
};
