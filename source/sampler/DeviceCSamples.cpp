// Device C sample counting; see the header.
#include "sampler/DeviceCSamples.h"
#include <wx/filename.h>

// Counts each symbolised sample into a tally of task, function and line, and reports through Added
// what was new, so that the caller can tell which rows to create. Add is the entry point: it finds
// or creates the task's map and the function's record, has AddLineSample do the same for the line,
// then lets ComputeShares bring that task's shares up to date. The task map and the task counts
// gain their entries together, and Clear empties both along with the total.
DeviceCSamples::Added DeviceCSamples::Add(const wxString& address, const wxString& task, const CSymbol& symbol)
{
    Added added;
    m_cSampleCount++;
    auto taskIt = m_tasks.find(task);
    if (taskIt == m_tasks.end()) {
        taskIt = m_tasks.emplace(task, FunctionMap()).first;
        m_taskCounts[task] = 0;
        added.newTask = true;
    }
    const wxString key = wxString::Format("%s:%s", symbol.name, symbol.file);
    auto& record = taskIt->second[key];
    if (!record) {
        record = std::make_unique<CFunctionSamples>();
        record->address = address;
        record->name = symbol.name;
        record->fileName = wxFileName(symbol.file).GetFullName();
        record->kind = symbol.isGame ? 2 : (symbol.name == "hidden" ? 1 : 0);
        added.newFunction = true;
    }
    record->count++;
    m_taskCounts[task]++;
    added.function = record.get();
    added.line = AddLineSample(record.get(), symbol.line, address);
    // Runs after both counts have moved and covers the whole task, since a larger total lowers the
    // share of its other functions too: 3 of 4 samples give 0.75, and 3 of 5 give 0.6.
    ComputeShares(taskIt->first);
    return added;
}

CLineSamples* DeviceCSamples::AddLineSample(CFunctionSamples* record, int32_t line, const wxString& address)
{
    for (auto& l : record->lines)
        if (l->line == line) {
            l->count++;
            l->addresses[address]++;
            return l.get();
        }
    auto l = std::make_unique<CLineSamples>();
    l->function = record;
    l->line = line;
    l->count = 1;
    l->addresses[address] = 1;
    record->lines.push_back(std::move(l));
    return record->lines.back().get();
}

// Only the sampled task's total changed: the other tasks' shares stand.
void DeviceCSamples::ComputeShares(const wxString& task)
{
    const float total = float(m_taskCounts[task]);
    for (auto& [key, record] : m_tasks[task])
        record->share = total > 0 ? float(record->count) / total : 0.0f;
}

int32_t DeviceCSamples::TaskCount(const wxString& task) const
{
    auto it = m_taskCounts.find(task);
    return it == m_taskCounts.end() ? 0 : it->second;
}

void DeviceCSamples::Clear()
{
    m_tasks.clear();
    m_taskCounts.clear();
    m_cSampleCount = 0;
}
