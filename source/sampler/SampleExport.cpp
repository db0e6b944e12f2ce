// The sample export writers; see the header. Percentages have two decimals.
#include "sampler/SampleExport.h"
#include <fmt/format.h>

// Formats collected samples as tab-separated lines and appends them to the caller's text file
// object, without saving it. The three writers are independent of each other and only read their
// data; the call tree writer recurses, passing its depth on as indentation.
void WriteLuaSamples(const LuaTraceSample& s, wxTextFile& file)
{
    // The header format holds a newline: it yields the "time:" line and "stack:".
    const std::string head =
        fmt::format("time:{}\tframe:{}\tframetime:{}\tgctime:{}\nstack:", s.time, s.frame, s.frameTime, s.gcTime);
    const size_t newline = head.find('\n');
    file.AddLine(wxString::FromUTF8(head.substr(0, newline)));
    file.AddLine(wxString::FromUTF8(head.substr(newline + 1)));
    for (const auto& f : s.frames)
        file.AddLine(wxString::Format("\t%s\t%s", f->name, f->location));
}

void WriteCallTree(const CallTreeNode& node, int depth, wxTextFile& file)
{
    // At depth 2, a total of 0.5 and a self value of 0.125 give two tabs, then "50.00%", a tab and
    // "12.50%".
    file.AddLine(wxString(wxUniChar('\t'), size_t(depth)) +
                 wxString::Format("%.02f%%\t%.02f%%\t%s\t%s", double(node.m_total) * 100, double(node.m_self) * 100,
                                  node.m_name, node.m_location));
    for (const auto& child : node.m_children)
        WriteCallTree(*child, depth + 1, file);
}

void WriteCSamples(const wxString& task, const DeviceCSamples& samples, wxTextFile& file)
{
    auto it = samples.Tasks().find(task);
    if (it == samples.Tasks().end())
        return;
    // Each level has its own base: all C samples, the task's, then the function's. With 200
    // samples, 50 in the task, 20 in a function and 5 on a line, the output reads 25.00%, 40.00%
    // and 25.00%.
    const double all = samples.SampleCount();
    file.AddLine(wxString::Format("%.02f%% %s", all ? samples.TaskCount(task) * 100.0 / all : 0.0, task));
    for (const auto& [key, f] : it->second) {
        file.AddLine(wxString::Format("\t%.02f%%\t%s", double(f->share) * 100, f->name));
        for (const auto& l : f->lines)
            file.AddLine(wxString::Format("\t\t%.02f%%\t%s:%d", f->count ? l->count * 100.0 / f->count : 0.0,
                                          f->fileName, int(l->line)));
    }
}
