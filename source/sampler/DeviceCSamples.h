// Native samples of a device counted per task, per function (told apart by
// name and file) and per source line, with the addresses seen on each line.
// Plain bookkeeping without a window: the sampler window feeds it symbolised
// samples and updates its task list and C view from what each one changed.
// Records live until Clear. GUI thread only.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#include <wx/string.h>

struct CFunctionSamples;

struct CLineSamples {
    CFunctionSamples* function = nullptr;
    int32_t line = 0;
    int32_t count = 0;
    std::map<wxString, int32_t> addresses;  // samples per address text
};

struct CFunctionSamples {
    wxString address;   // the first sample's address text
    wxString name;
    wxString fileName;  // without folders
    std::vector<std::unique_ptr<CLineSamples>> lines;  // in the order first hit
    int32_t count = 0;
    float share = 0;    // count / the task's samples
    int16_t kind = 0;   // 2 game code, 1 a "hidden" symbol, 0 other
};

// The symbol of one address (owned by the window's cache).
struct CSymbol {
    wxString name;
    wxString file;
    int32_t line = 0;
    bool isGame = false;  // an addr2line answer or the game-address placeholder
};

class DeviceCSamples {
public:
    using FunctionMap = std::map<wxString, std::unique_ptr<CFunctionSamples>>;

    // What one counted sample changed.
    struct Added {
        bool newTask = false;
        CFunctionSamples* function = nullptr;
        bool newFunction = false;
        CLineSamples* line = nullptr;
    };

    // Counts one symbolised sample.
    Added Add(const wxString& address, const wxString& task, const CSymbol& symbol);
    void Clear();

    uint32_t SampleCount() const { return m_cSampleCount; }
    const std::map<wxString, FunctionMap>& Tasks() const { return m_tasks; }
    const std::map<wxString, int32_t>& TaskCounts() const { return m_taskCounts; }
    int32_t TaskCount(const wxString& task) const;

private:
    static CLineSamples* AddLineSample(CFunctionSamples* record, int32_t line, const wxString& address);
    void ComputeShares(const wxString& task);

    uint32_t m_cSampleCount = 0;
    std::map<wxString, FunctionMap> m_tasks;
    std::map<wxString, int32_t> m_taskCounts;
};
