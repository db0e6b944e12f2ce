// The file and display tables of the C game interface. Files go through the
// sandboxed game file layer (a game cannot ask for its raw device paths);
// the display entries act on the screen's working frame. Game thread only.
#include "gameapi/gameapi_internal.h"

#include "graphics/LCDFrame.h"
#include "luahost/lua_host.h"
#include "system/settings.h"

namespace {

// Bit 7 and above are the runtime's own (raw device paths): never a game's.
FileHandle* file_open(const char* path, int mode) { return vx_fileOpen(path, (mode & 0x7F) | kFileGameHandle); }
int file_delete(const char* path, int recursive) { return vx_fileDelete(path, recursive ? 1 : 0); }

LCDFrame* screen() { return gfx_getScreenFrame(); }

// The number of times s can be halved while above 1, at most 3 (scale 8).
int shiftOf(unsigned int s)
{
    int shift = 0;
    while (s > 1 && shift < 3) {
        s >>= 1;
        ++shift;
    }
    return shift;
}

int display_getWidth(void) { return screen() ? LCD_COLUMNS >> LCDFrame_scaleShift(screen()) : LCD_COLUMNS; }
int display_getHeight(void) { return screen() ? LCD_ROWS >> LCDFrame_scaleShift(screen()) : LCD_ROWS; }
void display_setInverted(int flag) { if (screen()) LCDFrame_setInverted(screen(), flag ? 1 : 0); }
void display_setScale(unsigned int s) { if (screen()) LCDFrame_setScale(screen(), shiftOf(s)); }
void display_setMosaic(unsigned int x, unsigned int y) { if (screen()) LCDFrame_setMosaic(screen(), shiftOf(x), shiftOf(y)); }
void display_setOffset(int dx, int dy) { if (screen()) LCDFrame_setOffset(screen(), dx, dy); }

// The game's flip is relative to the upside-down setting.
void display_setFlipped(int x, int y)
{
    int upsideDown = settings_getFlipped() ? 1 : 0;
    LCD_setFlipped((x ? 1 : 0) ^ upsideDown, (y ? 1 : 0) ^ upsideDown);
}

}  // namespace

const VXApiFile gameapi_file = {
    vx_fileGetLastErrorText,
    vx_fileListFiles,
    vx_fileStat,
    vx_fileMkdir,
    file_delete,
    vx_fileRename,
    file_open,
    vx_fileClose,
    vx_fileRead,
    vx_fileWrite,
    vx_fileFlush,
    vx_fileTell,
    vx_fileSeek,
};

const VXApiDisplay gameapi_display = {
    display_getWidth,
    display_getHeight,
    display_setRefreshRate,
    display_setInverted,
    display_setScale,
    display_setMosaic,
    display_setFlipped,
    display_setOffset,
    display_getRefreshRate,
    system_getFPS,
};
