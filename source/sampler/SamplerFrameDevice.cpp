// The sampler window's device C samples, native symbols and export. A
// native address is named by the game's ELF through addr2line (when one is
// chosen), else by the symbol database; answers are cached per address text
// until the samples are cleared.
#include "sampler/CallTreeModel.h"
#include "console/ConsoleLog.h"
#include "sampler/DeviceCModel.h"
#include "sampler/SampleExport.h"
#include "sampler/SamplerFrame.h"
#include "RuntimeSeam.h"
#include <regex>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textfile.h>
#include <wx/tglbtn.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

namespace {
// Turns C trace text from a device into a per-task call tree, names its addresses and writes the
// window's samples to a text file. ReceiveCTrace splits a trace into address and task, AddCSample
// has LookupSymbol name the address, files the sample in m_cSamples and passes it to the tree's
// model if its task is shown. LookupSymbol depends on m_elfPath and on the addr2line child that
// StartAddr2Line creates. A new symbol source therefore stops sampling, settles m_elfPath and only
// then starts again.
const char* kToolName = "arm-none-eabi-addr2line";
} // namespace

void SamplerFrame::ReceiveCTrace(wxString trace)
{
    // A trace that comes in while no device sampling runs is dropped here, before it can change
    // the current task.
    if (!m_deviceSampling)
        return;
    wxStringTokenizer tokens(trace, " \t\r\n", wxTOKEN_STRTOK);
    if (!tokens.HasMoreTokens()) {
        wxLogMessage("ReceiveCTrace() not enough tokens.");
        return;
    }
    // The task carries over between traces: "0x100 audio" sets m_currentTask to "audio", and a
    // following "0x104" alone is counted for "audio" too.
    const wxString address = tokens.GetNextToken();
    if (tokens.HasMoreTokens()) {
        m_currentTask = tokens.GetNextToken();
        // Selected now, the task may already hold functions: the view gets
        // them first, else a known function's next sample has no row.
        if (m_selectedTask.empty() && m_currentTask == "defaultTask")
            SelectTask("defaultTask");
    } else if (m_currentTask.empty()) {
        m_currentTask = "defaultTask";
    }
    AddCSample(address, m_currentTask);
    // With SampleLimit at 100000 this holds from a count of 100,000 on, so the sample that reaches
    // the limit is kept and sampling stops right after it.
    if (m_cSamples.SampleCount() > SampleLimit - 1) {
        wxLogMessage("Sample limit reached.");
        StopSampling();
    }
}

// Files one sample and updates the views piece by piece, without a full rebuild. An address that
// LookupSymbol cannot name returns early and changes neither the samples nor the task list.
void SamplerFrame::AddCSample(const wxString& address, const wxString& task)
{
    const CSymbol* symbol = LookupSymbol(address);
    if (!symbol)
        return;
    const DeviceCSamples::Added added = m_cSamples.Add(address, task, *symbol);
    if (added.newTask) {
        const int item = taskList->Append(task);
        // SelectTask may have run before the task had a list entry, as with "defaultTask" on its
        // first trace; the entry is then highlighted here, once it exists.
        if (task == m_selectedTask)
            taskList->SetSelection(item);
    }
    if (!cModel->m_hideSystemCalls && task == m_selectedTask) {
        // A function new to the task goes in as a whole record. For a known one only the sampled
        // line is passed on, which relies on the model already holding that function.
        if (added.newFunction)
            cModel->AddFunction(added.function);
        else
            cModel->Add(added.line);
        cModel->Resort();
    }
    UpdateStatus();
}

void SamplerFrame::RebuildCTree()
{
    // Emptied first, so a selected task without samples shows an empty tree. While system calls
    // are hidden, only records of kind 2 are put back.
    cModel->Clear();
    auto it = m_cSamples.Tasks().find(m_selectedTask);
    if (it != m_cSamples.Tasks().end())
        for (const auto& [key, record] : it->second)
            if (!cModel->m_hideSystemCalls || record->kind == 2)
                cModel->AddFunction(record.get());
    cView->Refresh();
}

void SamplerFrame::SelectTask(const wxString& task)
{
    // Kept even when the list has no such task yet, because AddCSample compares each new task with
    // it. SetSelection sends no event, so OnTaskSelected does not run as well.
    m_selectedTask = task;
    const int item = taskList->FindString(task, true);
    if (item != wxNOT_FOUND)
        taskList->SetSelection(item);
    RebuildCTree();
}

void SamplerFrame::SetHideSystemCalls(bool on)
{
    hideSystemCalls->SetValue(on);
    // Must be set before the rebuild, since RebuildCTree reads it to filter the records.
    cModel->m_hideSystemCalls = on;
    RebuildCTree();
}

void SamplerFrame::OnTaskSelected(wxCommandEvent&)
{
    m_selectedTask = taskList->GetStringSelection();
    RebuildCTree();
}

void SamplerFrame::OnHideSystemCalls(wxCommandEvent&) { SetHideSystemCalls(hideSystemCalls->GetValue()); }

// ---- symbols ----

const CSymbol* SamplerFrame::LookupSymbol(const wxString& address)
{
    // The key is the address text as received, so "0x10" and "0x0010" get separate entries. The
    // cache owns the symbol; callers only borrow the pointer.
    auto cached = m_symbolCache.find(address);
    if (cached != m_symbolCache.end() && cached->second)
        return cached->second.get();
    std::unique_ptr<CSymbol> symbol;
    // Lookup can hold up the GUI thread for up to m_addr2lineTimeout, 1000 ms by default. A
    // timeout skips the database and caches nothing, so the next sample at this address asks
    // again.
    if (!m_elfPath.empty() && m_addr2line && m_addr2line->HasInput()) {
        const std::optional<std::string> answer = m_addr2line->Lookup(address.utf8_string(), m_addr2lineTimeout);
        if (!answer)
            return nullptr;  // no answer in time: the sample is dropped
        static const std::regex form("(.*)? at (.*)?:(\\d+)");
        std::smatch m;
        if (std::regex_search(*answer, m, form)) {
            symbol = std::make_unique<CSymbol>();
            symbol->name = wxString::FromUTF8(m[1].str());
            symbol->file = wxString::FromUTF8(m[2].str());
            long line = 0;
            symbol->line = wxString(m[3].str()).ToLong(&line) ? int32_t(line) : 0;
            symbol->isGame = true;
        }
    }
    if (!symbol)
        symbol = m_symbolDB.Lookup(address, vx_gameSDKVersion);
    // A miss is not cached either, so each later sample at this address repeats the search.
    if (!symbol)
        return nullptr;
    // Taken before the move, which leaves symbol null. The object itself stays where it is, so the
    // pointer remains good inside the map.
    const CSymbol* kept = symbol.get();
    m_symbolCache[address] = std::move(symbol);
    return kept;
}

bool SamplerFrame::OpenSymbolDB()
{
    if (m_symbolDB.Open(SymbolDatabasePath()) != 0) {
        wxMessageBox("The symbols database could not be opened.\n\nIf the problem persists, please reinstall the "
                     "Simulator and try again.",
                     "Database Error", wxOK, this);
        return false;
    }
    return true;
}

bool SamplerFrame::LocateToolchain()
{
    wxConfigBase* config = wxConfigBase::Get();
    wxString dir = config->Read("/LastUsed/ARMGCCDirectory", wxEmptyString);
    // Holding Alt brings up the folder dialog even when the stored folder exists. Cancelling keeps
    // the stored value, which is then checked like any other.
    if (dir.empty() || wxGetKeyState(WXK_ALT) || !wxDirExists(dir)) {
        wxDirDialog dialog(this, "Please locate your ARM gcc /bin/ folder containing 'arm-none-eabi-addr2line'",
                           wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST, wxDefaultPosition,
                           wxDefaultSize, "wxDirCtrl");
        if (dialog.ShowModal() == wxID_OK) {
            dir = dialog.GetPath();
            // StartAddr2Line reads the folder back from this key, so a new choice has to be stored
            // and not just used here.
            config->Write("/LastUsed/ARMGCCDirectory", dir);
            config->Flush();
        }
    }
    if (dir.empty())
        return false;
    // Only a regular file we may execute counts as the tool.
    if (Addr2LineChild::IsRunnable(wxFileName(dir, kToolName).GetFullPath().utf8_string()))
        return true;
    wxMessageDialog box(this,
                        wxString::Format("Addr2Line Not Found.\n\nThe binary 'arm-none-eabi-addr2line' could not be "
                                         "found at path: %s.",
                                         dir),
                        "Required Developer Tools Not Found", wxYES_NO);
    box.SetYesNoLabels("Choose", "Cancel");
    if (box.ShowModal() != wxID_YES)
        return false;
    // Without the entry, the call below finds an empty folder and shows the dialog again. The
    // rounds end when a runnable tool is found or the user cancels.
    config->DeleteEntry("/LastUsed/ARMGCCDirectory", true);
    config->Flush();
    return LocateToolchain();
}

bool SamplerFrame::StartAddr2Line()
{
    // Having no ELF counts as success: no child is needed, and LookupSymbol goes to the database.
    if (m_elfPath.empty())
        return true;
    if (!LocateToolchain())
        return false;
    wxFileName tool(wxConfigBase::Get()->Read("/LastUsed/ARMGCCDirectory", wxEmptyString), kToolName);
    tool.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    // The previous child (its input closed at the stop) goes first; its end
    // event carries its own process id and is ignored.
    m_addr2line.reset();
    // Held locally until Start succeeds, so after a failure m_addr2line stays null and
    // LookupSymbol passes over it.
    auto child = std::make_unique<Addr2LineChild>();
    const bool started = child->Start(tool.GetFullPath().utf8_string(), m_elfPath.utf8_string(),
                                      [this](pid_t pid, int code, const std::string& line) {
                                          auto* event = new wxThreadEvent(wxEVT_THREAD, Addr2LineEndId);
                                          event->SetInt(int(pid));
                                          event->SetExtraLong(code);
                                          event->SetString(wxString::FromUTF8(line));
                                          // Takes ownership of the event and may be called from
                                          // any thread. The callback itself changes nothing in the
                                          // window; OnAddr2LineEnded does that later from the
                                          // event loop.
                                          wxQueueEvent(this, event);
                                      });
    if (!started) {
        wxMessageBox("Addr2Line couldn't be started.\n\nThe ARM developer tool Addr2Line could not be started, "
                     "please try again.",
                     "An Error Occurred", wxOK, this);
        return false;
    }
    m_addr2line = std::move(child);
    return true;
}

void SamplerFrame::OnAddr2LineEnded(wxThreadEvent& event)
{
    // An older child's end (after a restart) is not this child's.
    if (!m_addr2line || m_addr2line->Pid() != pid_t(event.GetInt()))
        return;
    // Only a nonzero exit code that comes with text is logged. In either case the child is dropped
    // below, and lookups go to the database from then on.
    if (event.GetExtraLong() != 0 && !event.GetString().empty())
        VXLogToConsole(3, wxString::Format("Addr2Line error: %s", event.GetString()));
    m_addr2line.reset();
}

void SamplerFrame::ChooseElf(const wxString& path)
{
    m_elfPath = path;
    const wxString name = wxFileName(path).GetFullName();
    // Three entries mean that index 1 already holds a file, so it is renamed; otherwise one is
    // inserted there. Choosing files repeatedly thus leaves a single file entry.
    if (symbolsChoice->GetCount() == 3)
        symbolsChoice->SetString(1, name);
    else
        symbolsChoice->Insert(name, 1);
    // The path is stored as the entry's data, which OnSymbolSourceChoice later takes as the ELF
    // path. The control owns this object and deletes the one it replaces.
    symbolsChoice->SetClientObject(1, new wxStringClientData(path));
    symbolsChoice->SetSelection(1);
}

void SamplerFrame::OnSymbolSourceChoice(wxCommandEvent&)
{
    m_elfPath.clear();
    // Read before StopSampling, so the restart at the end goes by the state from before the stop.
    const bool wasSampling = sampleToggle->GetValue();
    StopSampling();
    const int chosen = symbolsChoice->GetSelection();
    auto* data = chosen >= 0 ? static_cast<wxStringClientData*>(symbolsChoice->GetClientObject(unsigned(chosen)))
                             : nullptr;
    // "Game" asks for a file, "OS" leaves m_elfPath empty, and any other text is itself a path
    // stored by ChooseElf. No selection counts as "OS".
    const wxString kind = data ? data->GetData() : wxString("OS");
    if (kind == "Game") {
        wxConfigBase* config = wxConfigBase::Get();
        wxFileDialog dialog(this, "Choose a .elf file containing debug symbols for the Sampler",
                            config->Read("/LastUsed/ELFDirectory", wxEmptyString), wxEmptyString,
                            "ELF file (*.elf)|*.elf", wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition,
                            wxDefaultSize, "filedlg");
        if (dialog.ShowModal() == wxID_OK) {
            config->Write("/LastUsed/ELFDirectory", dialog.GetDirectory());
            config->Flush();
            ChooseElf(dialog.GetPath());
        } else {
            // After a cancel m_elfPath is still empty from the start of this handler, so the list
            // goes back to its first entry.
            symbolsChoice->SetSelection(0);
        }
    } else if (kind != "OS") {
        m_elfPath = kind;
    }
    if (wasSampling)
        StartSampling();
}

// ---- export ----

void SamplerFrame::WriteAll(wxTextFile& file)
{
    // Device C output covers every task, not just the selected one. For Lua, the call tree is
    // written from the model, while list mode writes all samples, including those outside
    // m_shownSamples.
    if (m_target == DeviceC) {
        for (const auto& [task, functions] : m_cSamples.Tasks())
            WriteCSamples(task, m_cSamples, file);
    } else if (m_callTreeMode) {
        for (const auto& node : callTreeModel->TopNodes())
            WriteCallTree(*node, 0, file);
    } else {
        for (const auto& s : m_allSamples)
            WriteLuaSamples(*s, file);
    }
}

bool SamplerFrame::SaveSamples(const wxString& path)
{
    // The old content is only dropped; read as Latin-1 it cannot fail to
    // decode. Write goes through a temporary file renamed over the old one.
    wxTextFile file(path);
    // wxTextFile::Create fails on a file that already exists, so that case has to go through Open.
    bool ok = file.Exists() ? file.Open(wxConvISO8859_1) : file.Create();
    if (ok) {
        file.Clear();
        WriteAll(file);
        ok = file.Write(wxTextFileType_Unix, wxConvUTF8);
        file.Close();
    }
    if (!ok)
        wxMessageBox("An error occurred trying to save.\n\nPlease select a different location and try again.",
                     "Save Error", wxOK, this);
    return ok;
}

void SamplerFrame::OnSaveSamples(wxCommandEvent&)
{
    wxFileDialog dialog(this, "Save Sample", wxEmptyString, "Samples", "Vantorix Sample file (*.txt)|*.txt",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() == wxID_OK)
        SaveSamples(dialog.GetPath());
}
