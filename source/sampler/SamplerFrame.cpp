// The sampler window: construction, layout, sampling control and the Lua
// samples (SamplerFrameDevice.cpp holds device C samples, symbols and the
// export). Each new Lua sample touches only the model of the visible view;
// a change of view, selection or option rebuilds that view.
#include "sampler/SamplerFrame.h"
#include "kit/ToolWindowGeometry.h"
#include "sampler/CallTreeModel.h"
#include "sampler/DeviceCModel.h"
#include "device/DeviceConnection.h"
#include "sampler/SamplerThread.h"
#include "sampler/SamplerTimeline.h"
#include "sampler/SamplesModel.h"
#include "kit/ToolIcons.h"
#include "kit/VCCapsuleControl.h"
#include "kit/Theme.h"
#include "kit/VXBitmapButton.h"
#include "kit/VXBox.h"
#include "kit/linux/VantorixSerial.h"
#include <array>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/persist/toplevel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>

namespace {

wxBitmap SaveIcon(wxWindow* window)
{
    // Any scale above 1.1 takes the larger bitmap, so 1.25 already asks for 32 instead of 16.
    wxBitmap bitmap = VWX::ToolIcons::Make(VWX::ToolIcons::Save, window->GetContentScaleFactor() > 1.1 ? 32 : 16);
    return VWX::BitmapForWindow(window, bitmap);
}

} // namespace

SamplerFrame::SamplerFrame(wxWindow* parent, DeviceConnection* connection)
    : wxFrame(parent, wxID_ANY, "Sampler", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      m_connection(connection), m_timer(this, 1)
{
    if (m_connection)
        m_connection->traceListener = this;
    long stored = 0;
    wxConfigBase::Get()->Read("/LastUsed/SamplerSource", &stored, 0L);
    // The stored number is checked while still signed; anything outside 0 to 2 falls back to the
    // simulator. This must precede BuildControls, which selects the matching entry in the target
    // choice.
    m_target = stored >= 0 && stored <= 2 ? unsigned(stored) : SimulatorLua;
    m_callTreeMode = true;
    BuildControls();
    SetMinSize(wxSize(640, 450));
    // The default size and centring apply only when no earlier geometry could be restored.
    if (!VWX::RestoreToolWindowGeometry(this, "samplerFrame")) {
        SetSize(800, 500);
        Centre();
    }
    UpdateLayout();
    RefreshViews();
    // Once a second OnTimer brings the call tree's fractions up to date, which AddLuaTrace only
    // marks as stale.
    m_timer.Start(1000);
    UpdateStatus();
    Bind(wxEVT_SYS_COLOUR_CHANGED, [](wxSysColourChangedEvent& event) { event.Skip(); });
    Bind(wxEVT_THREAD, &SamplerFrame::OnThreadSamples, this, ThreadEventId);
    Bind(wxEVT_THREAD, &SamplerFrame::OnAddr2LineEnded, this, Addr2LineEndId);
    Bind(wxEVT_TIMER, &SamplerFrame::OnTimer, this, 1);
}

SamplerFrame::~SamplerFrame()
{
    // Normally done by Destroy. A window deleted with its parent gets here
    // only, after the parent deleted the connection: it is not touched.
    if (!m_destroyed)
        StopThread();
    m_timer.Stop();
    m_addr2line.reset();
    // Destroy sets the pointer to null after giving up the window's reference, so it is released
    // once whichever way the window ends.
    if (cModel)
        cModel->DecRef();
}

wxDataViewColumn* SamplerFrame::AppendTextColumn(wxDataViewCtrl* view, const wxString& title, int width)
{
    auto* renderer = new wxDataViewTextRenderer("string", wxDATAVIEW_CELL_EDITABLE);
    // The model column is the number of columns already in the view, so the order of the
    // AppendTextColumn calls must match the column numbers of the model. A column inserted in the
    // middle shifts all those after it.
    auto* column = new wxDataViewColumn(title, renderer, view->GetColumnCount(), width, wxALIGN_LEFT,
                                        wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE);
    column->SetMinWidth(40);
    view->AppendColumn(column);
    return column;
}

void SamplerFrame::BuildControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(12);
    targetChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxArrayString(3, std::array<wxString, 3>{"Simulator - Lua", "Device - Lua", "Device - C"}.data()),
                                0, wxDefaultValidator, "choice");
    targetChoice->SetToolTip("Sample Target");
    // The list index doubles as the target value, here and in OnTargetChoice, so the order of the
    // three strings must follow the target constants.
    targetChoice->SetSelection(int(m_target));
    targetChoice->SetMinSize(wxSize(targetChoice->GetBestSize().x + 2, -1));
    row->Add(targetChoice, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6);
    symbolsChoice = new wxChoice(this, wxID_ANY);
    symbolsChoice->SetToolTip("Symbols");
    symbolsChoice->Append("OS", new wxStringClientData("OS"));
    symbolsChoice->Append("Choose Game...", new wxStringClientData("Game"));
    symbolsChoice->SetSelection(0);
    // Minimum and maximum are set to the same width, so a longer entry added later cannot widen
    // the row.
    const int symbolsWidth = symbolsChoice->GetBestSize().x + 60;
    symbolsChoice->SetMinSize(wxSize(symbolsWidth, -1));
    symbolsChoice->SetMaxSize(wxSize(symbolsWidth, -1));
    symbolsChoice->Hide();
    row->Add(symbolsChoice, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxLEFT, 6);
    row->AddStretchSpacer();
    sampleToggle = new wxToggleButton(this, wxID_ANY, "Sample", wxDefaultPosition, wxDefaultSize, 0,
                                      wxDefaultValidator, "check");
    row->Add(sampleToggle, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6);
    auto* clear = new wxButton(this, wxID_CLEAR, "Clear", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                               "button");
    row->Add(clear, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxLEFT, 6);
    row->AddSpacer(12);
    top->Add(row, 0, wxEXPAND);

    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    m_mainSizer->Add(top, 0, wxEXPAND);
    m_mainSizer->Add(new VWX::VXBox(this, 0), 0, wxEXPAND);
    timeline = new SamplerTimeline(this, wxID_ANY, "Timeline", wxDefaultPosition, wxSize(128, 64));
    // The timeline gets the address of the window's own list rather than a copy; after changes it
    // only has to be told to update.
    timeline->SetSamples(&m_allSamples);
    m_mainSizer->Add(timeline, 0, wxEXPAND);

    samplesView = new wxDataViewCtrl(this, wxID_ANY);
    samplesModel = new SamplesModel();
    samplesView->AssociateModel(samplesModel);
    // A new model starts with one reference and the view adds its own. Dropping the first leaves
    // the view as owner, and the raw pointer kept here is valid only as long as the view holds the
    // model.
    samplesModel->DecRef();
    wxDataViewColumn* timeColumn = AppendTextColumn(samplesView, "Time", 90);
    AppendTextColumn(samplesView, "Frame", 90);
    AppendTextColumn(samplesView, "Frametime", 110);
    AppendTextColumn(samplesView, "GCtime", 90);
    AppendTextColumn(samplesView, "File:line", 150)->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    AppendTextColumn(samplesView, "Function", 150)->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    AppendTextColumn(samplesView, "GC", 50);
    AppendTextColumn(samplesView, "Total Bytes", 110);
    AppendTextColumn(samplesView, "GC Estimate", 110);
    timeColumn->SetSortOrder(true);
    m_mainSizer->Add(samplesView, 1, wxEXPAND);

    callTreeView = new wxDataViewCtrl(this, wxID_ANY);
    callTreeModel = new CallTreeModel();
    // Must agree with the initial state of the "Invert Stack" box below, as setting a check box
    // from code sends no event that would carry the value over.
    callTreeModel->m_invert = true;
    callTreeView->AssociateModel(callTreeModel);
    callTreeModel->DecRef();
    wxDataViewColumn* samplesColumn = AppendTextColumn(callTreeView, "Samples", 90);
    AppendTextColumn(callTreeView, "%", 60);
    AppendTextColumn(callTreeView, "Self", 60);
    AppendTextColumn(callTreeView, "Function", 150)->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    // False sorts in descending order, so the rows with the most samples come first; the time
    // column above sorts ascending.
    samplesColumn->SetSortOrder(false);
    m_mainSizer->Add(callTreeView, 1, wxEXPAND);

    auto* cRow = new wxBoxSizer(wxHORIZONTAL);
    taskList = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(200, 100), 0, nullptr, 0, wxDefaultValidator,
                             "listBox");
    cRow->Add(taskList, 0, wxEXPAND);
    cView = new wxDataViewCtrl(this, wxID_ANY);
    cModel = new DeviceCModel();
    cView->AssociateModel(cModel);  // the window keeps its own reference
    wxDataViewColumn* cSamplesColumn = AppendTextColumn(cView, "Samples", 90);
    AppendTextColumn(cView, "%", 60);
    AppendTextColumn(cView, "Function", 150)->GetRenderer()->EnableEllipsize(wxELLIPSIZE_END);
    cSamplesColumn->SetSortOrder(false);
    cRow->Add(cView, 1, wxEXPAND);
    m_mainSizer->Add(cRow, 1, wxEXPAND);
    // Kept so that UpdateLayout can show or hide the task list and the C view as one item.
    m_cRow = cRow;

    m_bottomSizer = new wxBoxSizer(wxHORIZONTAL);
    m_bottomSizer->AddSpacer(12);
    luaOptions = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "Lua options");
    auto* luaSizer = new wxBoxSizer(wxHORIZONTAL);
    callTreeRadio = new wxRadioButton(luaOptions, wxID_ANY, "Call Tree", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    samplesRadio = new wxRadioButton(luaOptions, wxID_ANY, "Samples");
    invertStack = new wxCheckBox(luaOptions, wxID_ANY, "Invert Stack");
    invertStack->SetValue(true);
    luaSeparateByLine = new wxCheckBox(luaOptions, wxID_ANY, "Separate By Line");
    luaSizer->Add(callTreeRadio, 0, wxALIGN_CENTER_VERTICAL);
    luaSizer->Add(samplesRadio, 0, wxALIGN_CENTER_VERTICAL);
    luaSizer->AddSpacer(12);
    luaSizer->Add(invertStack, 0, wxALIGN_CENTER_VERTICAL);
    luaSizer->Add(luaSeparateByLine, 0, wxALIGN_CENTER_VERTICAL);
    luaOptions->SetSizer(luaSizer);
    cOptions = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "C options");
    auto* cSizer = new wxBoxSizer(wxHORIZONTAL);
    hideSystemCalls = new wxCheckBox(cOptions, wxID_ANY, "Hide System Calls");
    cSeparateByLine = new wxCheckBox(cOptions, wxID_ANY, "Separate By Line");
    cSizer->Add(hideSystemCalls, 0, wxALIGN_CENTER_VERTICAL);
    cSizer->Add(cSeparateByLine, 0, wxALIGN_CENTER_VERTICAL);
    cOptions->SetSizer(cSizer);
    cOptions->Hide();
    // The first call adds the panel to the sizer, so it has to come before the stretch spacer for
    // the options to stand at the left. The C panel was hidden by hand because it is in no sizer
    // yet.
    ShowOptionsPanel(luaOptions);
    m_bottomSizer->AddStretchSpacer();
    counter = new VWX::VCCapsuleControl(this, wxID_ANY, wxEmptyString);
    counter->SetToolTip("Number of Samples");
    const wxFont base = counter->GetFont();
    counter->SetFont(wxFont(wxFontInfo(base.GetPointSize()).Family(wxFONTFAMILY_TELETYPE).Weight(wxFONTWEIGHT_MEDIUM)));
    m_bottomSizer->Add(counter, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    saveButton = new vxButton(this, wxID_ANY, wxEmptyString);
    saveButton->SetToolTip("Save Samples");
    saveButton->sourceBitmap = SaveIcon(this);
    saveButton->tintSource = true;
    saveButton->UpdateTint();
    m_bottomSizer->Add(saveButton, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 4);
    m_bottomSizer->AddSpacer(6);
    m_mainSizer->Add(m_bottomSizer, 0, wxEXPAND);
    SetSizer(m_mainSizer);

    targetChoice->Bind(wxEVT_CHOICE, &SamplerFrame::OnTargetChoice, this);
    symbolsChoice->Bind(wxEVT_CHOICE, &SamplerFrame::OnSymbolSourceChoice, this);
    sampleToggle->Bind(wxEVT_TOGGLEBUTTON, &SamplerFrame::OnSampleToggle, this);
    clear->Bind(wxEVT_BUTTON, &SamplerFrame::OnClear, this);
    timeline->Bind(wxEVT_SLIDER, &SamplerFrame::OnTimelineSelection, this);
    callTreeRadio->Bind(wxEVT_RADIOBUTTON, &SamplerFrame::OnCallTreeRadio, this);
    samplesRadio->Bind(wxEVT_RADIOBUTTON, &SamplerFrame::OnSamplesRadio, this);
    invertStack->Bind(wxEVT_CHECKBOX, &SamplerFrame::OnInvertStack, this);
    luaSeparateByLine->Bind(wxEVT_CHECKBOX, &SamplerFrame::OnSeparateByLine, this);
    cSeparateByLine->Bind(wxEVT_CHECKBOX, &SamplerFrame::OnSeparateByLine, this);
    hideSystemCalls->Bind(wxEVT_CHECKBOX, &SamplerFrame::OnHideSystemCalls, this);
    taskList->Bind(wxEVT_LISTBOX, &SamplerFrame::OnTaskSelected, this);
    saveButton->Bind(wxEVT_BUTTON, &SamplerFrame::OnSaveSamples, this);
}

void SamplerFrame::ShowOptionsPanel(wxPanel* panel)
{
    if (m_currentPanel == panel)
        return;
    if (!m_currentPanel) {
        m_bottomSizer->Add(panel, 0, 0);
    } else {
        // Replace takes the old panel out of the sizer without destroying it, so it can be swapped
        // in again later. It remains a child of the window and must be hidden explicitly.
        m_bottomSizer->Replace(m_currentPanel, panel);
        m_currentPanel->Hide();
        panel->Show();
    }
    m_currentPanel = panel;
}

void SamplerFrame::UpdateLayout()
{
    const bool c = m_target == DeviceC;
    // Together with c this picks exactly one of the three main areas: the call tree, the sample
    // list or the C row. The two tree options are enabled only along with the tree.
    const bool tree = !c && m_callTreeMode;
    ShowOptionsPanel(c ? cOptions : luaOptions);
    symbolsChoice->Show(c);
    invertStack->Enable(tree);
    luaSeparateByLine->Enable(tree);
    m_mainSizer->Show(timeline, !c);
    m_mainSizer->Show(callTreeView, tree);
    m_mainSizer->Show(samplesView, !c && !m_callTreeMode);
    m_mainSizer->Show(m_cRow, c);
    if (!c) {
        callTreeRadio->SetValue(m_callTreeMode);
        samplesRadio->SetValue(!m_callTreeMode);
    }
    m_mainSizer->Layout();
    Refresh();
}

void SamplerFrame::UpdateStatus()
{
    wxString text;
    bool show;
    if (m_target == DeviceC) {
        text.Printf("%u", m_cSamples.SampleCount());
        show = m_cSamples.SampleCount() != 0;
    } else {
        // The shown samples are a subset of all, so the two sizes differ only under a timeline
        // selection: 40 of 300 samples read "40/300", and without a selection just "300".
        const size_t all = m_allSamples.size(), shown = m_shownSamples.size();
        if (all == shown)
            text.Printf("%zu", all);
        else
            text.Printf("%zu/%zu", shown, all);
        show = all != shown || all != 0;
    }
    // The window is laid out again only when the counter changes its size or
    // shows or hides: per sample that is rare, and a layout is not cheap.
    const bool resized = text.length() != counter->GetLabelText().length() || show != counter->IsShown();
    // Only the text length is compared: going from 41 to 42 keeps the width in the counter's
    // teletype font, while going from 99 to 100 asks for a new layout.
    counter->SetLabelText(text);
    counter->Show(show);
    counter->Refresh();
    if (resized) {
        counter->InvalidateBestSize();
        Layout();
    }
}

bool SamplerFrame::StartSampling()
{
    // Each run starts empty and, for Lua, in call tree mode, whatever view was chosen before. The
    // views are rebuilt before the first sample can arrive.
    ClearSamples();
    m_callTreeMode = true;
    UpdateLayout();
    RefreshViews();
    bool ok = false;
    if (m_target == SimulatorLua)
        ok = StartSimulatorSampling();
    else if (m_target == DeviceLua)
        ok = StartDeviceTrace(true);
    else if (m_target == DeviceC)
        ok = StartDeviceTrace(false);
    if (ok)
        sampleToggle->SetLabel("Stop");
    // Also releases the button when starting failed, since the click has already pressed it.
    sampleToggle->SetValue(ok);
    return ok;
}

bool SamplerFrame::StartSimulatorSampling()
{
    if (m_thread)
        return true;
    auto* thread = new SamplerThread(this, ThreadEventId);
    // The thread is joinable and does not delete itself, so one that could not be created or run
    // is deleted here; m_thread is set only for a running one.
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        return false;
    }
    m_thread = thread;
    return true;
}

void SamplerFrame::StopThread()
{
    if (!m_thread)
        return;
    SamplerThread* thread = m_thread;
    // Cleared before the wait, so a sample event handled from now on finds no thread and returns.
    m_thread = nullptr;
    thread->Delete();  // joinable: returns once Entry has returned
    delete thread;
}

void SamplerFrame::StopSampling()
{
    // What gets stopped depends on the current target, so a change of target must call this before
    // it assigns the new one. With nothing running, both branches do no harm: StopThread returns
    // on null and SendStopTrace checks its flag.
    if (m_target == SimulatorLua)
        StopThread();
    else
        SendStopTrace();
    sampleToggle->SetValue(false);
    sampleToggle->SetLabel("Sample");
}

void SamplerFrame::SendStopTrace()
{
    // Independent of the sampling flag: the helper's input is closed even when no trace is
    // running.
    if (m_addr2line)
        m_addr2line->CloseInput();
    if (m_deviceSampling) {
        // With the port gone there is nobody to tell, but the flag is still cleared below, so that
        // a later start is not mistaken for a running trace.
        if (VantorixSerialIsOpen())
            VantorixSerialWriteLine("stoptrace");
        m_deviceSampling = false;
    }
}

bool SamplerFrame::StartDeviceTrace(bool lua)
{
    if (m_deviceSampling)
        return true;
    if (!m_connection || !m_connection->IsConnected(false)) {
        wxMessageBox("Vantorix Not Found.\n\nPlease connect the Vantorix to USB, make sure it is unlocked and try "
                     "again.",
                     "Connect Vantorix", wxOK, this);
        return false;
    }
    // Both steps come before the command is sent, for Lua traces as well as C ones, so a failure
    // here leaves the device without a trace to stop. The symbol database is not tried once the
    // first step fails.
    if (!StartAddr2Line() || !OpenSymbolDB())
        return false;
    // Sends "luatrace 10" or "trace 10"; the flag set next lets ParseLuaTrace accept what the
    // device returns.
    VantorixSerialWriteLine(wxString::Format(lua ? "luatrace %d" : "trace %d", 10).utf8_str());
    m_deviceSampling = true;
    return true;
}

void SamplerFrame::ConnectionChanged(bool connected)
{
    if (m_deviceSampling && !connected)
        StopSampling();
}

void SamplerFrame::ReceiveLuaTrace(wxString trace) { ParseLuaTrace(trace, true); }

void SamplerFrame::ParseLuaTrace(const wxString& text, bool fromDevice)
{
    // Device texts that are still under way when sampling stops are dropped here. Simulator texts
    // are filtered in OnThreadSamples instead.
    if (fromDevice && !m_deviceSampling)
        return;
    if (std::unique_ptr<LuaTraceSample> sample = DecodeLuaTrace(text, m_clock))
        AddLuaTrace(std::move(sample));
}

void SamplerFrame::AddLuaTrace(std::unique_ptr<LuaTraceSample> sample)
{
    // The plain pointer is taken before the move and stays valid when the list grows, because only
    // the owning pointers are relocated, not the samples. m_shownSamples and the models rely on
    // this.
    const LuaTraceSample* s = sample.get();
    m_allSamples.push_back(std::move(sample));
    // Both ends of the selection count as inside. RefreshViews uses the same test, and the two
    // must agree, or a rebuild would show other samples than those added one by one.
    if (!timeline->HasSelection() ||
        (s->time >= timeline->GetSelectionStart() && s->time <= timeline->GetSelectionEnd())) {
        m_shownSamples.push_back(s);
        if (m_callTreeMode)
            callTreeModel->AddSample(s);
        else
            samplesModel->AddSample(s);
    }
    // Adding a sample changes the base of every percentage in the tree, so recomputing is left to
    // the timer instead of being done for each sample.
    m_fractionsDirty = true;
    UpdateStatus();
    timeline->SampleAdded();
    // Said once: later samples of the same batch are still added.
    if (m_allSamples.size() >= SampleLimit && (m_thread || m_deviceSampling)) {
        wxLogMessage("Sample limit reached.");
        StopSampling();
    }
}

void SamplerFrame::OnThreadSamples(wxThreadEvent&)
{
    if (!m_thread)
        return;
    // The texts are held in a local list, so the loop can go on when StopSampling deletes the
    // thread halfway through.
    std::vector<wxString> texts;
    m_thread->TakeSamples(texts);
    for (const wxString& text : texts)
        ParseLuaTrace(text, false);
    // The sample limit may have stopped and deleted the thread meanwhile.
    if (m_thread)
        m_thread->AllowNotify();
}

void SamplerFrame::ComputeFractionsNow()
{
    // The base is the number of shown samples, not of all, so percentages refer to the timeline
    // selection.
    callTreeModel->ComputeFractions(unsigned(m_shownSamples.size()));
    m_fractionsDirty = false;
}

void SamplerFrame::OnTimer(wxTimerEvent&)
{
    // In list mode the flag stays set; switching back to the tree rebuilds it and computes the
    // fractions anyway.
    if (m_callTreeMode && m_fractionsDirty) {
        ComputeFractionsNow();
        callTreeView->Refresh();
    }
}

void SamplerFrame::RefreshViews()
{
    // Filters all samples anew with the current selection, then fills only the model on view. The
    // other one may be out of date until SetCallTreeMode comes through here.
    m_shownSamples.clear();
    const bool selection = timeline->HasSelection();
    const int64_t start = timeline->GetSelectionStart(), end = timeline->GetSelectionEnd();
    for (const auto& s : m_allSamples)
        if (!selection || (s->time >= start && s->time <= end))
            m_shownSamples.push_back(s.get());
    UpdateStatus();
    if (m_callTreeMode)
        RebuildCallTree();
    else
        RebuildSampleList();
}

void SamplerFrame::RebuildCallTree()
{
    callTreeModel->Clear();
    for (const LuaTraceSample* s : m_shownSamples)
        callTreeModel->AddSample(s);
    // Refresh only marks the view for painting, so the fractions computed next are in place when
    // it is drawn.
    callTreeView->Refresh();
    ComputeFractionsNow();
}

void SamplerFrame::RebuildSampleList()
{
    samplesModel->Clear();
    for (const LuaTraceSample* s : m_shownSamples)
        samplesModel->AddSample(s);
    samplesView->Refresh();
}

// Empties the models before the data, since the rows of the C model point into m_cSamples, and the
// list of shown samples before the one that owns them. Sampling is not stopped: a clear during a
// run goes on counting from zero, with the clock reset as well.
void SamplerFrame::ClearSamples()
{
    m_clock.Reset();
    samplesModel->Clear();
    callTreeModel->Clear();
    cModel->Clear();
    taskList->Clear();
    m_symbolCache.clear();
    m_shownSamples.clear();
    m_allSamples.clear();
    m_cSamples.Clear();
    UpdateStatus();
    timeline->ClearSelection();
    timeline->Refresh();
    // Paints the empty timeline at once instead of waiting for the event loop.
    timeline->Update();
}

void SamplerFrame::SetTarget(unsigned target)
{
    // Must run while m_target still names the old source, because StopSampling chooses by it what
    // to stop.
    StopSampling();
    ClearSamples();
    // A choice without a selection gives -1, which as unsigned is far above the last target and so
    // ends up as the simulator.
    m_target = target <= DeviceC ? target : SimulatorLua;
    targetChoice->SetSelection(int(m_target));
    wxConfigBase::Get()->Write("/LastUsed/SamplerSource", long(m_target));
    wxConfigBase::Get()->Flush();
    // No rebuild is needed here: ClearSamples has already emptied all three models.
    UpdateLayout();
}

void SamplerFrame::SetCallTreeMode(bool on)
{
    m_callTreeMode = on;
    UpdateLayout();
    RefreshViews();
}

void SamplerFrame::SetInvertStack(bool on)
{
    invertStack->SetValue(on);
    // The option has to be in the model before the rebuild, which feeds it every shown sample
    // again.
    callTreeModel->m_invert = on;
    RebuildCallTree();
}

void SamplerFrame::SetSeparateByLine(bool on)
{
    // One option serves both check boxes and both models. Setting a box from code sends no event,
    // so this does not call itself again. Only the current target's view is rebuilt; the other
    // starts from an empty model after SetTarget.
    luaSeparateByLine->SetValue(on);
    cSeparateByLine->SetValue(on);
    callTreeModel->m_separateByLine = on;
    cModel->m_separateByLine = on;
    if (m_target == DeviceC)
        RebuildCTree();
    else
        RebuildCallTree();
}

void SamplerFrame::OnTargetChoice(wxCommandEvent&) { SetTarget(unsigned(targetChoice->GetSelection())); }

void SamplerFrame::OnSampleToggle(wxCommandEvent&)
{
    // The button has already changed state when the event arrives, so a set value means a request
    // to start. If that fails, the button springs back.
    if (sampleToggle->GetValue())
        sampleToggle->SetValue(StartSampling());
    else
        StopSampling();
}

void SamplerFrame::OnClear(wxCommandEvent&) { ClearSamples(); }

void SamplerFrame::OnTimelineSelection(wxCommandEvent&) { RefreshViews(); }

void SamplerFrame::OnCallTreeRadio(wxCommandEvent&) { SetCallTreeMode(true); }

void SamplerFrame::OnSamplesRadio(wxCommandEvent&) { SetCallTreeMode(false); }

void SamplerFrame::OnInvertStack(wxCommandEvent&) { SetInvertStack(invertStack->GetValue()); }

void SamplerFrame::OnSeparateByLine(wxCommandEvent& event)
{
    // Shared by the Lua and the C check box; the cast holds because only those two are bound to
    // it.
    SetSeparateByLine(static_cast<wxCheckBox*>(event.GetEventObject())->GetValue());
}

bool SamplerFrame::Destroy()
{
    // wxFrame::Destroy deletes the window later, so the release work is done now, and the flag
    // keeps a second call from repeating it.
    if (!m_destroyed) {
        m_destroyed = true;
        // The listener slot is cleared only if it still points here, so another listener that took
        // it over stays registered.
        if (m_connection && m_connection->traceListener == this)
            m_connection->traceListener = nullptr;
        StopThread();
        SendStopTrace();
        // Has to come before the C model is released, as ClearSamples uses cModel without a null
        // check.
        ClearSamples();
        // The view gives up its reference first and the window then drops its own, which it has
        // held since BuildControls.
        cView->AssociateModel(nullptr);
        cModel->DecRef();
        cModel = nullptr;
    }
    return wxFrame::Destroy();
}
