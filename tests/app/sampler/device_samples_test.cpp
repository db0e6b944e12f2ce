// Device C samples without a window: counting per task, function and line,
// the C view's rows, texts and sort rules, and the text export of all three
// kinds of samples.
#include "sampler/DeviceCModel.h"
#include "sampler/DeviceCSamples.h"
#include "sampler/SampleExport.h"
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <wx/variant.h>

namespace {

// Feeds hand-made symbols to the sample store, then checks its counts, the rows a view model
// builds from it and the lines the export writes. DeviceCSamples::Add reports whether a task or
// function is new and hands back its function and line records; the model takes a new function
// through AddFunction and later hits through Add. The store therefore has to outlive the models
// that show it. Value reads a cell the way a view would, and Lines sends a writer's output through
// a temporary file to get it back as strings.
CSymbol Sym(const char* name, const char* file, int line, bool game = false)
{
    CSymbol s;
    s.name = name;
    s.file = file;
    s.line = line;
    s.isGame = game;
    return s;
}

wxString Value(const wxDataViewModel& model, const void* node, unsigned column)
{
    // A model that does not know the column leaves the variant null, which is reported as "<null>"
    // to tell it from an empty cell. The node's address serves as the item's id.
    wxVariant v;
    model.GetValue(v, wxDataViewItem(const_cast<void*>(node)), column);
    return v.IsNull() ? wxString("<null>") : v.GetString();
}

// The export lines of a writer, through a real text file.
template <typename Fill> std::vector<std::string> Lines(Fill fill)
{
    // The process id keeps test programs running side by side apart. Calls within one process
    // reuse the name, so the file has to be removed at the end: wxTextFile::Create fails on a file
    // that exists.
    const std::string path = std::filesystem::temp_directory_path() / ("vxsampler-export-" + std::to_string(getpid()));
    {
        // wxTextFile gathers lines in memory and puts them on disk in Write. The block ends its
        // life before the file is read back.
        wxTextFile file(path);
        file.Create();
        fill(file);
        file.Write(wxTextFileType_Unix, wxConvUTF8);
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    // Unix line ends leave no CR in the strings, and getline adds no empty entry after the last
    // newline, so an empty export gives an empty vector.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::remove(path.c_str());
    return lines;
}

} // namespace

TEST(DeviceCCounting, TasksFunctionsLinesAndAddresses)
{
    DeviceCSamples samples;
    auto first = samples.Add("0x80001000", "defaultTask", Sym("tick", "/src/sys/timer.c", 40));
    EXPECT_TRUE(first.newTask);
    EXPECT_TRUE(first.newFunction);
    // Another address on the same line of the same function, so it raises existing counts instead
    // of adding records.
    auto second = samples.Add("0x80001004", "defaultTask", Sym("tick", "/src/sys/timer.c", 40));
    EXPECT_FALSE(second.newTask);
    EXPECT_FALSE(second.newFunction);
    EXPECT_EQ(first.function, second.function);
    const CFunctionSamples* tick = first.function;
    EXPECT_EQ(tick->count, 2);
    EXPECT_EQ(tick->fileName, "timer.c");
    // The function keeps the address of its first sample; the later 0x80001004 does not replace
    // it.
    EXPECT_EQ(tick->address, "0x80001000");
    ASSERT_EQ(tick->lines.size(), 1u);
    EXPECT_EQ(tick->lines[0]->count, 2);
    EXPECT_EQ(tick->lines[0]->addresses.size(), 2u) << "two addresses on one line count 1 each";
    auto other = samples.Add("0x80002000", "defaultTask", Sym("tick", "/src/other/timer2.c", 5));
    EXPECT_TRUE(other.newFunction) << "the same name in another file is another function";
    // A game symbol gets kind 2, "hidden" gets 1 and the system function "tick" stays at 0, as
    // checked below.
    samples.Add("0x100", "game", Sym("update", "game.c", 9, true));
    samples.Add("0x90000000", "game", Sym("hidden", "hidden.c", 0));
    EXPECT_EQ(samples.SampleCount(), 5u);
    EXPECT_EQ(samples.TaskCount("defaultTask"), 3);
    // The share is taken within the task: 2 of the 3 samples in defaultTask, not of the 5 in
    // total. The sample of the other function lowered it from 1 although tick itself was not hit
    // again.
    EXPECT_FLOAT_EQ(tick->share, 2.0f / 3.0f);
    const auto& game = samples.Tasks().at("game");
    // Functions are keyed by name and file name, joined by a colon.
    EXPECT_EQ(game.at("update:game.c")->kind, 2);
    EXPECT_EQ(game.at("hidden:hidden.c")->kind, 1);
    EXPECT_EQ(tick->kind, 0);
    // The function pointer and the task reference taken above must not be used from here on.
    samples.Clear();
    EXPECT_EQ(samples.SampleCount(), 0u);
    EXPECT_TRUE(samples.Tasks().empty());
}

TEST(DeviceCView, RowsGrowAsLinesAreSampled)
{
    DeviceCSamples samples;
    DeviceCModel model;
    auto a = samples.Add("0x80000010", "t", Sym("draw", "gfx.c", 12));
    model.AddFunction(a.function);
    ASSERT_EQ(model.Functions().size(), 1u);
    // The row pointer is kept across the Add calls below, so the model has to update the row in
    // place.
    const DeviceCNode* row = model.Functions()[0].get();
    EXPECT_TRUE(row->m_children.empty()) << "one line: no children yet";
    EXPECT_EQ(Value(model, row, 0), "1");
    EXPECT_EQ(Value(model, row, 1), "100.0%");
    EXPECT_EQ(Value(model, row, 2), "draw (gfx.c:12) 0x80000010");
    auto b = samples.Add("0x80000014", "t", Sym("draw", "gfx.c", 12));
    // The function already has its row, so the line record is enough to find what must change.
    model.Add(b.line);
    // Both addresses appear together: the first one was part of the parent's text until there was
    // something to tell apart.
    ASSERT_EQ(row->m_children.size(), 2u) << "the next sample adds the address rows";
    EXPECT_EQ(Value(model, row->m_children[0].get(), 2), "0x80000010 (gfx.c:12)");
    EXPECT_EQ(Value(model, row->m_children[0].get(), 1), "50.0%");
    auto c = samples.Add("0x80000040", "t", Sym("draw", "gfx.c", 20));
    model.Add(c.line);
    EXPECT_EQ(Value(model, row, 2), "draw (gfx.c) 0x80000010");

    // Rebuilt with Separate By Line: line rows holding address rows.
    DeviceCModel lines;
    // Set before the function is added, because the flag decides which child rows are built.
    lines.m_separateByLine = true;
    lines.AddFunction(a.function);
    const DeviceCNode* f = lines.Functions()[0].get();
    ASSERT_EQ(f->m_children.size(), 2u) << "both lines at once";
    const DeviceCNode* line12 = f->m_children[0].get();
    EXPECT_EQ(Value(lines, line12, 2), "gfx.c:12");
    EXPECT_EQ(Value(lines, line12, 0), "2");
    EXPECT_EQ(Value(lines, line12, 1), "66.7%");
    ASSERT_EQ(line12->m_children.size(), 2u);
    EXPECT_EQ(Value(lines, line12->m_children[1].get(), 2), "0x80000014");
    EXPECT_EQ(Value(lines, line12->m_children[1].get(), 1), "50.0%") << "of its line";
    auto item = [](const DeviceCNode* n) { return wxDataViewItem(const_cast<DeviceCNode*>(n)); };
    EXPECT_GT(lines.Compare(item(f->m_children[1].get()), item(line12), 2, true), 0) << "lines by number";
    EXPECT_EQ(Value(lines, f, 3), "<null>");

    DeviceCSamples kinds;
    DeviceCModel names;
    // The name "hidden" is not shown; the file name stands in for it.
    names.AddFunction(kinds.Add("0x1", "t", Sym("hidden", "/x/secret.c", 3)).function);
    // With the file given as "?" there is no location in brackets, just the name and address.
    names.AddFunction(kinds.Add("0x2", "t", Sym("Alpha", "?", 0)).function);
    names.AddFunction(kinds.Add("0x3", "t", Sym("beta", "b.c", 1)).function);
    EXPECT_EQ(Value(names, names.Functions()[0].get(), 2), "secret.c");
    EXPECT_EQ(Value(names, names.Functions()[1].get(), 2), "Alpha 0x2");
    EXPECT_LT(names.Compare(item(names.Functions()[1].get()), item(names.Functions()[2].get()), 2, true), 0)
        << "names without case";
    // The flag picks the lighter shade of the same kind.
    EXPECT_EQ(DeviceCModel::KindColour(2, false), wxColour("#a56de2"));
    EXPECT_EQ(DeviceCModel::KindColour(2, true), wxColour("#cd9ef7"));
    EXPECT_EQ(DeviceCModel::KindColour(1, false), wxColour("#7e8087"));
    EXPECT_EQ(DeviceCModel::KindColour(1, true), wxColour("#abacae"));
}

TEST(SampleExportText, LuaSamplesCallTreeAndCSamples)
{
    LuaTraceSample s;
    s.time = 1000;
    s.frame = 5;
    s.frameTime = 16;
    s.gcTime = 2;
    // Frames are stored innermost first, so "main chunk", the outermost, comes last.
    for (const char* name : {"global update", "main chunk"}) {
        auto f = std::make_unique<LuaTraceFrame>();
        f->name = name;
        f->location = "main:12";
        s.frames.push_back(std::move(f));
    }
    EXPECT_EQ(Lines([&](wxTextFile& f) { WriteLuaSamples(s, f); }),
              (std::vector<std::string>{"time:1000\tframe:5\tframetime:16\tgctime:2", "stack:",
                                        "\tglobal update\tmain:12", "\tmain chunk\tmain:12"}));
    EXPECT_TRUE(Lines([](wxTextFile&) {}).empty()) << "no samples: an empty file";

    CallTreeModel tree;
    tree.AddSample(&s);
    // One sample counts as the whole, so a node hit once is at 100%.
    tree.ComputeFractions(1);
    // The columns are total and own share. The call tree turns the stack round: "main chunk" is on
    // top with 0.00% of its own, because the one sample ended in "global update" below it.
    EXPECT_EQ(Lines([&](wxTextFile& f) { WriteCallTree(*tree.TopNodes()[0], 0, f); }),
              (std::vector<std::string>{"100.00%\t0.00%\tmain chunk\tmain:12", "\t100.00%\t100.00%\tglobal update\tmain:12"}));

    DeviceCSamples c;
    c.Add("0x80000010", "defaultTask", Sym("draw", "/src/gfx.c", 12));
    // Task, function and line are told apart by tabs: none, one and two.
    EXPECT_EQ(Lines([&](wxTextFile& f) { WriteCSamples("defaultTask", c, f); }),
              (std::vector<std::string>{"100.00% defaultTask", "\t100.00%\tdraw", "\t\t100.00%\tgfx.c:12"}));
}
