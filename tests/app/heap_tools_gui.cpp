// The heap tools' windows with a real toolkit under Xvfb: the block map's
// pixels for a known pool, the malloc log over a live game heap (open,
// refresh, clear, map page) and the Lua memory window over a Lua state.
#include "memory/AllocationModel.h"
#include "memory/MallocFrame.h"
#include "memory/MemoryBlockList.h"
#include "memory/MemoryFrame.h"
#include "memory/MemoryPool.h"
#include "memory/MemoryViewModel.h"
#include "kit/Theme.h"
#include "gui_test_main.h"

#include "foundation/allocation_log.h"
#include "foundation/allocator.h"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/config.h>
#include <wx/dataview.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/stattext.h>

namespace {

// Drives the heap views as a user would and reads the outcome back from bitmaps, child windows and
// models. A test puts its views under a Window, whose destructor calls Destroy and then
// ProcessIdle: wx defers deletion of a frame to idle time, and no event loop runs here to reach
// it. The pool is painted into a bitmap and probed pixel by pixel. The malloc test needs the game
// heap and its log, which the MallocGui fixture prepares and resets, while the Lua test makes and
// closes a state of its own.
struct Window {
    wxFrame* frame;
    Window() : frame(new wxFrame(nullptr, wxID_ANY, "heap tools test")) { frame->Show(); }
    ~Window()
    {
        frame->Destroy();
        wxTheApp->ProcessIdle();
    }
};

wxImage Paint(MemoryPool* pool, int width, int height)
{
    wxBitmap bitmap(width, height, 24);
    {
        // The inner scope ends the DC before the conversion, because a bitmap must not be read
        // while it is still selected into a memory DC.
        wxMemoryDC dc(bitmap);
        pool->Draw(dc, wxSize(width, height));
    }
    return bitmap.ConvertToImage();
}

wxColour At(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

} // namespace

TEST(MemoryPoolGui, PixelsOfAKnownPool)
{
    Window w;
    auto* pool = new MemoryPool(w.frame);
    EXPECT_FALSE(pool->AcceptsFocus());
    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    auto* list = new MemoryBlockList();
    list->size = 0x100000;                 // two rows of the map
    // At 512 pixels a row holds 0x80000 bytes, so a pixel stands for 0x400. The block ends at
    // 0xA0000, which is 0x20000 into row 1, or pixel 128 there.
    list->AddBlock(0x20000, 0x80000);      // 128 px of row 0 onwards, crossing into row 1
    pool->SetBlocks(list);
    EXPECT_EQ(pool->GetTotalBytes(), 0x100000);
    EXPECT_EQ(pool->GetFillBytes(), 0x80000);

    wxImage bare = Paint(pool, 512, 320);
    EXPECT_EQ(At(bare, 20, 4), background) << "without colours only the background shows";

    const wxColour fill("#28bca3"), block("#de3e80");
    pool->SetFillColours(fill);
    pool->SetBlockColours(block);
    wxImage image = Paint(pool, 512, 320);
    // Rows are 10 pixels: a 9-pixel band at 0..8, the highlight of row 1 at 9.
    EXPECT_EQ(At(image, 20, 4), fill);
    // The probes at x 20 and x 300 lie on either side of pixel 128, where both rows change colour,
    // so fill and block swap sides between row 0 and row 1.
    EXPECT_EQ(At(image, 300, 4), block);
    EXPECT_EQ(At(image, 300, 8), block);
    EXPECT_EQ(At(image, 300, 9), VWX::AdjustLightness(fill, 0.1, 0)) << "row 1's fill highlight";
    EXPECT_EQ(At(image, 20, 9), VWX::AdjustLightness(block, 0.1, 0)) << "row 1 starts with the block: its highlight";
    EXPECT_EQ(At(image, 20, 14), block);
    EXPECT_EQ(At(image, 300, 14), fill);
    EXPECT_EQ(At(image, 300, 19), background) << "the last pixel row keeps the background";
    EXPECT_EQ(At(image, 20, 30), background) << "nothing beyond the pool";
    pool->SetBlocks(nullptr);
    EXPECT_EQ(pool->GetTotalBytes(), 0);
}

class MallocGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        vx_setHeapSize(4 << 20);
        vx_heapInit();
        // Clearing before logging is switched on makes the test start from an empty log, which its
        // exact row counts depend on.
        vx_clearAllocationLog();
        vx_setAllocationLogging(1);
    }
    void TearDown() override
    {
        vx_setAllocationLogging(0);
        vx_clearAllocationLog();
        vx_setHeapSize(0);
    }
};

TEST_F(MallocGui, OpensRefreshesAndClears)
{
    // Written before the frame exists, because the first count already expects the filter to be
    // on.
    wxConfigBase::Get()->Write("/MallocLog/ActiveOnly", true);
    void* kept = vx_malloc(1000);
    void* freed = vx_malloc(2000);
    vx_free(freed);
    Window w;
    auto* frame = new MallocFrame(w.frame);
    frame->Show();
    wxTheApp->ProcessIdle();
    EXPECT_EQ(frame->GetTitle(), "Malloc Log");
    EXPECT_EQ(frame->listPage->GetItemCount(), 1u) << "the released block is hidden";
    EXPECT_TRUE(frame->listPage->IsShown());
    EXPECT_FALSE(frame->mapPage->IsShown());
    EXPECT_NE(frame->summary->GetLabel().Find("1 items"), wxNOT_FOUND) << frame->summary->GetLabel();
    EXPECT_EQ(frame->mapPage->pool->GetTotalBytes(), vx_heapGetUsedSize());

    frame->listPage->activeOnly->SetValue(false);
    // SetValue changes the box without sending an event, so the test sends the one that a click
    // would cause.
    wxCommandEvent toggled(wxEVT_CHECKBOX, frame->listPage->activeOnly->GetId());
    toggled.SetEventObject(frame->listPage->activeOnly);
    frame->listPage->activeOnly->GetEventHandler()->ProcessEvent(toggled);
    EXPECT_EQ(frame->listPage->GetItemCount(), 2u);
    // Starting from true, the check below passes only if Read really delivers false.
    bool stored = true;
    wxConfigBase::Get()->Read("/MallocLog/ActiveOnly", &stored);
    EXPECT_FALSE(stored);

    frame->ShowPage(frame->mapPage);
    EXPECT_TRUE(frame->mapPage->IsShown());
    EXPECT_FALSE(frame->listPage->IsShown());
    frame->mapPage->Update();

    frame->ClearHistory();
    EXPECT_EQ(frame->listPage->GetItemCount(), 0u);
    EXPECT_NE(frame->summary->GetLabel().Find("Active: 0.00 KB, 0 items"), wxNOT_FOUND);
    // The allocation's own entry went with the history, so this release reaches the log with
    // nothing to match it.
    vx_free(kept);
    frame->RefreshLog();
    EXPECT_EQ(frame->listPage->GetItemCount(), 0u) << "a release of a cleared allocation adds no row";
    frame->Destroy();
    wxTheApp->ProcessIdle();
    // Puts the option back, since the settings object is shared by the whole run.
    wxConfigBase::Get()->Write("/MallocLog/ActiveOnly", true);
}

TEST(LuaMemoryGui, ShowsAStateAndEmpties)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dostring(L, "player = {x = 1, name = 'ö'}"), LUA_OK);
    Window w;
    auto* frame = new MemoryFrame(w.frame);
    frame->SetLuaState(L);
    frame->Show();
    wxTheApp->ProcessIdle();
    EXPECT_EQ(frame->GetTitle(), "Lua Memory");
    const auto& top = frame->Model()->TopNodes();
    EXPECT_GT(top.size(), 5u);
    bool found = false;
    for (const MemoryViewNode* n : top)
        if (n->name == "player") {
            found = true;
            // The assertion also guards the index below. The string field comes first because
            // "name" sorts before "x", although the table lists x first.
            ASSERT_EQ(n->children.size(), 2u);
            EXPECT_EQ(n->children[0]->value, "\"\xC3\xB6\"") << "text is UTF-8";
        }
    EXPECT_TRUE(found);
    EXPECT_NE(frame->DataView()->GetSortingColumn(), nullptr);
    // The window lets go of the state before lua_close, so no later refresh can walk freed memory.
    frame->SetLuaState(nullptr);
    EXPECT_TRUE(frame->Model()->TopNodes().empty());
    frame->Destroy();
    wxTheApp->ProcessIdle();
    lua_close(L);
}

// The exit code is the test result, or 1 when the toolkit does not start, so a run without a
// display cannot pass unnoticed.
int main(int argc, char** argv)
{
    // The malloc log stores its options in the settings.
    return RunGuiTests(argc, argv, "vxheapgui", [] { wxInitAllImageHandlers(); });
}
