// Lua trace decoding and the two Lua views' models, without a window: the
// frame-line grammar as a table, header rules and the monotonic clock, the
// sample list's rows and sort rules, the call tree's merging, inversion,
// line separation, fractions and sort rules.
#include "sampler/CallTreeModel.h"
#include "sampler/LuaTraceSample.h"
#include "sampler/SamplesModel.h"
#include <gtest/gtest.h>
#include <wx/variant.h>

namespace {

// Checks the path from a trace text to the two Lua views: text is decoded into a sample of frames,
// and the samples are handed to a list model or a call tree model. A LuaTraceClock carries the
// time offset from one decoded text to the next, so tests about time share a clock and the others
// take a new one. The model tests skip the decoder and build samples with Sample. Frames run
// innermost first throughout, and the tree's flags have to be set before samples are added.
std::unique_ptr<LuaTraceSample> Decode(const std::string& text, LuaTraceClock& clock)
{
    return DecodeLuaTrace(wxString::FromUTF8(text), clock);
}

std::unique_ptr<LuaTraceSample> Decode(const std::string& text)
{
    // A new clock has no offset, so the time comes back as it stands in the text. Null means the
    // text was dropped.
    LuaTraceClock clock;
    return Decode(text, clock);
}

// A sample with frames given innermost first as "name@location".
std::unique_ptr<LuaTraceSample> Sample(int64_t time, std::initializer_list<std::pair<const char*, const char*>> frames)
{
    // Name and location are set directly, so the raw text stays empty, as do the header numbers a
    // test does not set itself.
    auto s = std::make_unique<LuaTraceSample>();
    s->time = time;
    for (const auto& [name, location] : frames) {
        auto f = std::make_unique<LuaTraceFrame>();
        f->name = name;
        f->location = location;
        s->frames.push_back(std::move(f));
    }
    return s;
}

wxString Value(const wxDataViewModel& model, const void* node, unsigned column)
{
    // A null variant means the model left the column alone; it is reported apart from an empty
    // string because the two Lua models differ here.
    wxVariant v;
    model.GetValue(v, wxDataViewItem(const_cast<void*>(node)), column);
    return v.IsNull() ? wxString("<null>") : v.GetString();
}

} // namespace

TEST(LuaTraceDecode, FrameLinesByTheGrammar)
{
    const struct {
        const char* line;
        const char* name;
        const char* location;
    } cases[] = {
        {"-t", "(...tail calls...)", ""},
        {"EGC", "emergency GC", ""},
        {"GC", "GC", ""},
        {"GC step", "GC step", ""},
        {"C", "(C)", ""},
        {"main:12", "(error)", "main:12"},
        {"main:12 ", "(missing)", "main:12"},
        {"main:40 M", "main chunk", "main:40"},
        {"main:12 gupdate", "global update", "main:12"},
        {"[C] gprint", "global print", "[C]"},
        {"[C] ?", "?? (missing)", "[C]"},
        {"x:3 _index", "metamethod __index", "x:3"},
        {"x:3 _", "_? (missing)", "x:3"},
        {"x:3 g", "global (missing)", "x:3"},
        {"a.lua:7 Fa.lua:2", "function a.lua:2", "a.lua:7"},
        {"a:1 fdraw", "field draw", "a:1"},
        {"a:1 lhelper", "local helper", "a:1"},
        {"a:1 mjump", "method jump", "a:1"},
        {"a:1 uup", "upvalue up", "a:1"},
        {"a:1 cK", "c? K", "a:1"},
        {"a:1 hthe hook", "h? the hook", "a:1"},
    };
    for (const auto& c : cases) {
        LuaTraceFrame f;
        f.Decode(wxString::FromUTF8(c.line));
        EXPECT_EQ(f.name.utf8_string(), c.name) << c.line;
        EXPECT_EQ(f.location.utf8_string(), c.location) << c.line;
        // The raw line is kept unchanged, including a trailing space.
        EXPECT_EQ(f.text.utf8_string(), c.line);
    }
}

TEST(LuaTraceDecode, HeaderAndFrames)
{
    // Seven numbers are needed, in the order checked below; the eighth is accepted and not used.
    auto s = Decode("1000 5 16 2 1 204800 150000 3\nmain:12 gupdate\n\nmain:40 M\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->time, 1000);
    EXPECT_EQ(s->frame, 5);
    EXPECT_EQ(s->frameTime, 16);
    EXPECT_EQ(s->gcTime, 2);
    EXPECT_EQ(s->gc, 1);
    EXPECT_EQ(s->totalBytes, 204800);
    EXPECT_EQ(s->gcEstimate, 150000);
    ASSERT_EQ(s->frames.size(), 2u) << "empty lines are skipped";
    EXPECT_EQ(s->frames[0]->name, "global update");
    EXPECT_EQ(s->frames[1]->name, "main chunk");
    EXPECT_EQ(s->frames[1]->location, "main:40");
    auto tail = Decode("1 1 1 1 1 1 1\na:1 gf\n-t\n");
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->frames.size(), 2u);
    EXPECT_EQ(tail->frames[1]->name, "(...tail calls...)");
    auto tabs = Decode("\n\n1\t2\r3 4 5 6 7\nC\n");
    ASSERT_TRUE(tabs) << "leading empty lines; tabs and CR separate numbers";
    // The fourth number, which proves that the CR between 2 and 3 split them: otherwise the
    // numbers would not line up.
    EXPECT_EQ(tabs->gcTime, 4);
    EXPECT_EQ(tabs->frames[0]->name, "(C)");
    // Lines are cut at LF, so the CR keeps this first line from counting as empty. It is then read
    // as a header with no numbers in it.
    EXPECT_FALSE(Decode("\r\n1 2 3 4 5 6 7\nC\n")) << "a line of CR alone is the header";
    // Times beyond 32 bits stay whole.
    auto big = Decode("5000000000 1 1 1 1 1 1\nC\n");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->time, 5000000000LL);
}

TEST(LuaTraceDecode, BadTextsAreDropped)
{
    // In turn: six numbers, letters after digits, a header without frames, a negative number, two
    // texts with no header, a time beyond 64 bits, and a sign without digits. A single bad number
    // drops the whole text, not just its field.
    for (const char* text : {"1 2 3 4 5 6\nC\n", "1 2 3 12a 5 6 7\nC\n", "1 2 3 4 5 6 7\n", "1 2 3 4 5 -6 7\nC\n",
                             "", "\n\n", "99999999999999999999 1 1 1 1 1 1\nC\n", "1 2 3 4 5 6 +\nC\n"})
        EXPECT_FALSE(Decode(text)) << text;
}

TEST(LuaTraceDecode, TheClockNeverGoesBack)
{
    LuaTraceClock clock;
    ASSERT_EQ(Decode("5000 1 1 1 1 1 1\nC\n", clock)->time, 5000);
    // 10 is behind the last time of 5000, so 5000 becomes the offset and the result is 5010.
    EXPECT_EQ(Decode("10 1 1 1 1 1 1\nC\n", clock)->time, 5010) << "a restarted sender continues";
    // The offset stays at 5000 and is not raised to 5010, since 20 plus the offset is already
    // ahead of the last time: 5020.
    EXPECT_EQ(Decode("20 1 1 1 1 1 1\nC\n", clock)->time, 5020);
    EXPECT_FALSE(Decode("-1 1 1 1 1 1 1\nC\n", clock));
    EXPECT_EQ(clock.lastTime, 5020) << "a dropped text leaves the clock alone";
    // Reset forgets the offset as well as the last time, so 10 is 10 again.
    clock.Reset();
    EXPECT_EQ(Decode("10 1 1 1 1 1 1\nC\n", clock)->time, 10);
    // An offset that would overflow drops the text instead.
    clock.lastTime = clock.timeOffset = INT64_MAX - 5;
    EXPECT_FALSE(Decode("10 1 1 1 1 1 1\nC\n", clock));
}

TEST(SamplesModelRows, RowsSortsAndTexts)
{
    SamplesModel model;
    auto one = Sample(300, {{"global update", "main:12"}});
    // An earlier time than the first sample although it is added second, so order of arrival and
    // order by time differ.
    auto three = Sample(100, {{"local inner", "a:3"}, {"global middle", "a:9"}, {"main chunk", "main:1"}});
    three->frame = 7;
    three->totalBytes = 5000000000LL;
    // The model is given plain pointers; the samples stay owned by the test and live until its
    // end.
    model.AddSample(one.get());
    model.AddSample(three.get());
    ASSERT_EQ(model.GetRowCount(), 2u);
    const SampleNode* r1 = model.Rows()[0].get();
    const SampleNode* r3 = model.Rows()[1].get();
    EXPECT_FALSE(model.IsContainer(wxDataViewItem(const_cast<SampleNode*>(r1))));
    // The sample's own row shows its innermost frame, so a stack of one frame needs no children
    // and is no container.
    EXPECT_TRUE(r1->m_children.empty());
    EXPECT_TRUE(model.IsContainer(wxDataViewItem(const_cast<SampleNode*>(r3))));
    ASSERT_EQ(r3->m_children.size(), 2u);
    // Children start at frame 1, because frame 0 is already in the parent row.
    EXPECT_EQ(r3->m_children[0]->m_index, 1u);
    EXPECT_EQ(r3->m_children[1]->m_index, 2u);
    EXPECT_EQ(Value(model, r3, 0), "100");
    EXPECT_EQ(Value(model, r3, 1), "7");
    EXPECT_EQ(Value(model, r3, 4), "a:3");
    EXPECT_EQ(Value(model, r3, 5), "local inner");
    EXPECT_EQ(Value(model, r3, 7), "5000000000");
    // An unknown column gives an empty string here, while the call tree model leaves the value
    // null.
    EXPECT_EQ(Value(model, r3, 9), "");
    const SampleNode* f2 = r3->m_children[1].get();
    // Values of the whole sample, such as its time, stand on the parent row alone; frame rows fill
    // in location and name.
    EXPECT_EQ(Value(model, f2, 0), "");
    EXPECT_EQ(Value(model, f2, 5), "main chunk");
    EXPECT_EQ(model.GetParent(wxDataViewItem(const_cast<SampleNode*>(f2))).GetID(), r3);

    auto item = [](const SampleNode* n) { return wxDataViewItem(const_cast<SampleNode*>(n)); };
    // The result has to be negative in both directions: turning it round for descending order
    // would show the stack upside down.
    for (bool ascending : {true, false})
        for (unsigned column = 0; column < 9; column++)
            EXPECT_LT(model.Compare(item(r3->m_children[0].get()), item(f2), column, ascending), 0)
                << "frames keep stack order, column " << column;
    // Samples do follow the direction: 300 is after 100 when ascending and before it when
    // descending.
    EXPECT_GT(model.Compare(item(r1), item(r3), 0, true), 0);
    EXPECT_LT(model.Compare(item(r1), item(r3), 0, false), 0);
    EXPECT_LT(model.Compare(item(r1), item(r3), 7, true), 0) << "all 64 bits of totalBytes";
    model.Clear();
    EXPECT_EQ(model.GetRowCount(), 0u);
}

TEST(CallTree, MergesInvertsAndSeparatesByLine)
{
    auto a = Sample(1, {{"local leaf", "a:3"}, {"global update", "main:12"}, {"main chunk", "main:1"}});
    auto b = Sample(2, {{"local leaf", "a:3"}, {"global update", "main:12"}, {"main chunk", "main:1"}});
    // Differs from the other two just in the leaf's line, b:30 instead of a:3, so it shows whether
    // lines are merged.
    auto c = Sample(3, {{"local leaf", "b:30"}, {"global update", "main:12"}, {"main chunk", "main:1"}});
    CallTreeModel model;
    // Inverted, the walk starts at the innermost frame, so the leaf is the top node and its
    // callers hang below it.
    model.m_invert = true;
    for (auto* s : {a.get(), b.get(), c.get()})
        model.AddSample(s);
    ASSERT_EQ(model.TopNodes().size(), 1u) << "alike names merge without Separate By Line";
    const CallTreeNode* top = model.TopNodes()[0].get();
    EXPECT_EQ(top->m_name, "local leaf");
    EXPECT_EQ(top->m_location, "a:3") << "the location of the frame that made the node";
    EXPECT_EQ(top->m_count, 3u);
    ASSERT_EQ(top->m_children.size(), 1u);
    EXPECT_EQ(top->m_children[0]->m_name, "global update") << "inverted: children are callers";

    // The tree takes its shape while samples are added, so changing a flag means clearing it and
    // adding them again.
    model.Clear();
    model.m_invert = false;
    model.m_separateByLine = true;
    for (auto* s : {a.get(), b.get(), c.get()})
        model.AddSample(s);
    ASSERT_EQ(model.TopNodes().size(), 1u);
    EXPECT_EQ(model.TopNodes()[0]->m_name, "main chunk") << "top-down: the outermost at the top";
    const CallTreeNode* update = model.TopNodes()[0]->m_children[0].get();
    ASSERT_EQ(update->m_children.size(), 2u) << "two lines of leaf";
    // Two samples ran through a:3 and one through b:30; the nodes stand in the order they were
    // first seen.
    EXPECT_EQ(update->m_children[0]->m_count, 2u);
    EXPECT_EQ(update->m_children[1]->m_count, 1u);

    // Fractions: 4 shown, a top node of 2 whose only child has 1.
    CallTreeModel fractions;
    // Here g called f, while the next sample was taken in g itself. Top-down this gives g a count
    // of 2 and its child f a count of 1.
    auto d = Sample(4, {{"f", "x:1"}, {"g", "x:2"}});
    auto e = Sample(5, {{"g", "x:2"}});
    fractions.AddSample(d.get());
    fractions.AddSample(e.get());
    // The base is passed in and need not equal the samples in the tree: two were added, but 4 is
    // used. Total for g is 2/4, 50.0%; its own share leaves out the child's sample, (2 - 1)/4,
    // 25.0%.
    fractions.ComputeFractions(4);
    const CallTreeNode* g = fractions.TopNodes()[0].get();
    EXPECT_EQ(Value(fractions, g, 0), "2");
    EXPECT_EQ(Value(fractions, g, 1), "50.0%");
    EXPECT_EQ(Value(fractions, g, 2), "25.0%");
    EXPECT_EQ(Value(fractions, g, 3), "g (x:2)");
    EXPECT_EQ(Value(fractions, g, 4), "<null>") << "unknown column leaves the value";
}

TEST(CallTree, LocationsAndSortRules)
{
    const struct {
        const char* location;
        const char* file;
        int64_t line;
    } cases[] = {{"main", "main", 0}, {"main:-1", "main", -1}, {"a:b:7", "a", 0}, {"x: 12z", "x", 12}, {"y:", "y", 0}};
    for (const auto& c : cases) {
        CallTreeNode n;
        n.SetLocation(c.location);
        EXPECT_EQ(n.m_file, c.file) << c.location;
        EXPECT_EQ(n.m_line, c.line) << c.location;
    }
    CallTreeModel model;
    // Without this flag both samples would merge into one "fn" node and there would be nothing to
    // compare.
    model.m_separateByLine = true;
    auto s12 = Sample(1, {{"fn", "f.lua:12"}});
    auto s30 = Sample(2, {{"fn", "f.lua:30"}});
    model.AddSample(s12.get());
    model.AddSample(s30.get());
    ASSERT_EQ(model.TopNodes().size(), 2u);
    auto item = [](const CallTreeNode* n) { return wxDataViewItem(const_cast<CallTreeNode*>(n)); };
    const CallTreeNode* n12 = model.TopNodes()[0].get();
    const CallTreeNode* n30 = model.TopNodes()[1].get();
    EXPECT_GT(model.Compare(item(n12), item(n30), 3, true), 0) << "ascending: line 30 before line 12";
    CallTreeModel byFraction;
    // Compare works on bare nodes that are in no tree, so the values can be set by hand.
    CallTreeNode small, large;
    small.m_total = 0.095f;
    large.m_total = 0.125f;
    // Compared as numbers; as text "12.5%" would come before "9.5%".
    EXPECT_LT(byFraction.Compare(item(&small), item(&large), 1, true), 0) << "9.5% before 12.5%";
    // By character code "B" (66) is before "a" (97), so a comparison that minds case would give
    // the opposite sign.
    small.m_name = "Beta";
    large.m_name = "alpha";
    EXPECT_GT(byFraction.Compare(item(&small), item(&large), 3, true), 0) << "names compare without case";
}
