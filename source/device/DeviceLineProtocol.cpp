// What the device sends, parsed: ordinary lines go to the console; tagged
// lines open a raw screen dump, a statistics, memory or version block, a Lua
// trace block, or carry one controller report or native sample. The input
// mode survives between drains, so a block may arrive over several. A block
// also ends at the next "~" tag or after a silence of the block time-out, so
// a reply cut short (an unplug, a reset device) cannot swallow later lines.
#include "app/ByteBuffer.h"
#include "console/ConsoleLog.h"
#include "device/DeviceConnection.h"
#include "memory/MemoryBlockList.h"
#include "RuntimeSeam.h"
#include "device/SerialReadThread.h"
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <wx/log.h>
#include <wx/tokenzr.h>

namespace {

// Every character beyond ASCII becomes "_", so the C parsers see bytes.
std::string ToAscii(const wxString& line)
{
    // Each character yields exactly one byte, so the keys and numbers parsed later sit at the same
    // positions as in the line.
    std::string out;
    out.reserve(line.length());
    for (wxUniChar c : line)
        out.push_back(c.GetValue() < 0x80 ? char(c.GetValue()) : '_');
    return out;
}

const char* SkipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    // Line ends are not skipped, and the terminating zero stops the loop, so an all-blank text
    // gives a pointer to its end.
    return p;
}

// A decimal integer: blanks, a sign, digits up to the first other character;
// truncated to 32 bits. 0 when there are no digits.
int32_t ParseInteger(const char* text)
{
    const char* p = SkipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint64_t value = 0;
    // The sum is unsigned, so a long digit string wraps instead of overflowing. The cast then
    // keeps the low 32 bits: "-12ab" gives -12 and "4294967295" gives -1.
    for (; *p >= '0' && *p <= '9'; p++)
        value = value * 10 + uint64_t(*p - '0');
    return int32_t(uint32_t(negative ? 0 - value : value));
}

// A decimal number with optional fraction and exponent, in any locale; no
// hexadecimal, infinity or NaN. 0 when nothing can be read.
double ParseDecimal(const char* text)
{
    const char* p = SkipBlanks(text);
    bool negative = false;
    // The sign is taken here because std::from_chars accepts no leading "+".
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // std::from_chars would also accept "inf" and "nan", so a digit, or a point followed by a
    // digit, must come first. This also turns a second sign, as in "--5", into 0.
    if (!((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9')))
        return 0;
    double value = 0;
    const char* end = p;
    // This only bounds the text, and from_chars itself stops where the number ends: "12.5%" is cut
    // before the percent sign, while "1e2-3" is passed whole and reads as 100.
    while (*end && ((*end >= '0' && *end <= '9') || *end == '.' || *end == 'e' || *end == 'E' || *end == '+' ||
                    *end == '-'))
        end++;
    // The result code is not needed: on failure or when out of range, from_chars leaves value at
    // 0.
    std::from_chars(p, end, value, std::chars_format::general);
    return negative ? -value : value;
}

double TokenNumber(const wxArrayString& tokens, size_t index)
{
    // A report with too few fields reads the absent ones as 0 instead of indexing past the array.
    if (index >= tokens.size())
        return 0;
    return ParseDecimal(ToAscii(tokens[index]).c_str());
}

} // namespace

// Drops a block without delivering it and returns to ordinary lines. It serves every block kind,
// since deleting a null memoryList does nothing.
void DeviceConnection::EndBlock()
{
    delete memoryList;
    memoryList = nullptr;
    inputMode = Lines;
}

// Drains what the reader thread has queued, as raw bytes during a screen dump and as lines
// otherwise. Returns the last line read, or an empty string when there was none or when the call
// handled dump bytes.
wxString DeviceConnection::HandleSerialInput()
{
    if (inputMode == ScreenData && screenBuffer) {
        // Asking for no more than the remainder keeps the text after the dump in the reader. With
        // 5000 of the 12000 bytes stored, at most 7000 are requested; a short read simply leaves
        // the mode as it is for the next call.
        const int remaining = ScreenBytes - int(screenBuffer->GetSize());
        if (remaining > 0) {
            std::vector<uint8_t> bytes;
            const int taken = readerThread ? readerThread->ReadBytes(bytes, remaining) : 0;
            wxLogMessage("Screenshot read %d bytes...", taken);
            screenBuffer->Append(bytes.data(), uint64_t(taken));
            if (screenBuffer->GetSize() == uint64_t(ScreenBytes)) {
                // The full buffer stays in screenBuffer; only the input mode goes back to lines.
                inputMode = Lines;
                wxLogMessage("Screenshot received.");
            }
        } else {
            inputMode = Lines;
            wxLogMessage("Error receiving screenshot (bytes remaining = %d)", remaining);
            delete screenBuffer;
            screenBuffer = nullptr;
        }
        return wxString();
    }

    wxString result, line;
    int counted = 0;
    int64_t arrival = 0;
    while (readerThread && readerThread->ReadLine(line, &arrival)) {
        result = line;
        if (inputMode == StatsBlock || inputMode == MemoryBlock || inputMode == VersionBlock) {
            // Both times are arrival times of lines, so a late drain does not end a block by
            // itself. If the limit were 1000, lines at 5000 and 6000 would belong together, while
            // one at 6001 would end the block and then be handled below as an ordinary line.
            if (arrival - lastBlockLineMs > blockTimeoutMs) {
                wxLogMessage("Serial block abandoned after %d ms without a line", int(arrival - lastBlockLineMs));
                EndBlock();
            } else {
                lastBlockLineMs = arrival;
                bool consumed = false;
                if (inputMode == StatsBlock)
                    consumed = ParseStatsLine(line);
                else if (inputMode == MemoryBlock)
                    consumed = ReadFreeBlocks(line);
                else
                    consumed = ParseVersionLine(line);
                // A consumed line skips the rest of the loop, so it counts neither towards the
                // backlog limit nor as the single line of a manual read.
                if (consumed)
                    continue;
            }
        }
        // The block parser refused the line but kept its block open, as after a memory parse
        // error: the line is dropped. A parser that closed its block has set Lines, so its refused
        // line goes on and may open the next block.
        if (inputMode != Lines)
            continue;

        if (line.StartsWith("~screen")) {
            // The buffer is replaced and the loop left at once, because what follows the tag is
            // raw data that ReadLine must not split. The next call fetches it with ReadBytes.
            inputMode = ScreenData;
            delete screenBuffer;
            screenBuffer = new ByteBuffer();
            wxLogMessage("Screenshot begin...");
            return result;
        }
        HandleTaggedLine(line);
        // The line just handled opened a block, so the time-out starts from its arrival.
        if (inputMode != Lines)
            lastBlockLineMs = arrival;

        if (manualRead == 1)
            return result;
        // Handing control back after 101 ordinary lines keeps a chatty device from holding the
        // caller in this loop; the remaining lines wait for the next call.
        if (++counted == 101) {
            VXLogToConsole(3, "Serial backlog, continuing...");
            return result;
        }
    }
    return result;
}

// Handles a line outside the statistics, memory and version blocks. It may set inputMode, which
// tells HandleSerialInput to send the following lines to a block parser.
void DeviceConnection::HandleTaggedLine(const wxString& line)
{
    wxString rest;
    // luaTrace doubles as the state flag: it is non-null while a trace block is being collected,
    // and an empty line completes the block.
    if (luaTrace) {
        if (line.empty()) {
            if (traceListener)
                traceListener->ReceiveLuaTrace(*luaTrace);
            delete luaTrace;
            luaTrace = nullptr;
            return;
        }
        *luaTrace += line;
        *luaTrace += "\n";
        // The length includes the added newlines: 512 characters are still kept, 513 discard the
        // whole trace, and only its first 101 characters are logged.
        if (luaTrace->length() > 512) {
            VXLogToConsole(3, wxString::Format("Trace too big (%zu bytes): %s...", luaTrace->length(),
                                               luaTrace->Left(101)));
            delete luaTrace;
            luaTrace = nullptr;
        }
    } else if (line.StartsWith("~stoptrace: OK")) {
    } else if (line.StartsWith("~ctl: ", &rest)) {
        if (controllerMode)
            OnSerialControl(rest);
    } else if (line.StartsWith("~lt:nolua")) {
        // This has to be tested before the shorter "~lt:", which would match it too and start
        // collecting a trace.
        wxLogMessage("Trace no Lua");
    } else if (line.StartsWith("~lt:")) {
        luaTrace = new wxString();
    } else if (line.StartsWith("~tr: ", &rest)) {
        if (rest.StartsWith("0x")) {
            rest.Trim(true);
            if (traceListener)
                traceListener->ReceiveCTrace(rest);
        } else {
            VXLogToConsole(3, wxString::Format("Invalid trace: %s", rest));
        }
    } else if (line == "~stats:") {
        // ParseStatsLine judges completeness by non-zero fields, so values of the previous sample
        // must not remain.
        stats = DeviceStats();
        inputMode = StatsBlock;
    } else if (line == "~memstats:") {
        // A list left from an earlier block would make the first address of this one be read as an
        // entry rather than as the base.
        delete memoryList;
        memoryList = nullptr;
        inputMode = MemoryBlock;
    } else if (line == "~version:") {
        inputMode = VersionBlock;
    } else if (!line.empty()) {
        VXLogToConsole(2, line);
    }
}

// Stores one "key: value" line in stats. Returns true when the line is used up, and false when it
// ended the block but still has to be handled as an ordinary line.
bool DeviceConnection::ParseStatsLine(const wxString& line)
{
    enum Kind { Int, Real, Skip };
    struct Key { const char* text; Kind kind; int32_t DeviceStats::*integer; double DeviceStats::*real; };
    static const Key keys[] = {
        {"frame count: ", Int, &DeviceStats::frameCount, nullptr},
        {"frame time: ", Real, nullptr, &DeviceStats::frameTime}, // an integer on the line
        {"gc time: ", Real, nullptr, &DeviceStats::gcTime},
        {"disp time: ", Int, &DeviceStats::dispTime, nullptr},
        {"current time: ", Int, &DeviceStats::currentTime, nullptr},
        {"mem alloced: ", Int, &DeviceStats::memAlloced, nullptr},
        {"mem reserved: ", Int, &DeviceStats::memReserved, nullptr},
        {"mem total: ", Skip, nullptr, nullptr},
        {"kernel: ", Real, nullptr, &DeviceStats::kernel},
        {"serial: ", Real, nullptr, &DeviceStats::serial},
        {"game: ", Real, nullptr, &DeviceStats::game},
        {"GC: ", Real, nullptr, &DeviceStats::gc},
        {"wifi: ", Real, nullptr, &DeviceStats::wifi},
        {"trace: ", Real, nullptr, &DeviceStats::trace},
        {"audio: ", Real, nullptr, &DeviceStats::audio},
    };
    const std::string ascii = ToAscii(line);
    for (const Key& key : keys) {
        // The match is case-sensitive and includes the colon and blank, so "gc time: " and "GC: "
        // stay apart. A line shorter than the key compares unequal.
        const size_t n = strlen(key.text);
        if (ascii.compare(0, n, key.text) != 0)
            continue;
        const char* value = ascii.c_str() + n;
        // The frameTime test must come before the general Real case: the field is a double but
        // takes only the integer part, so "16.7" is stored as 16. A Skip key matches none of the
        // branches, yet its line is consumed.
        if (key.kind == Int)
            stats.*key.integer = ParseInteger(value);
        else if (key.real == &DeviceStats::frameTime)
            stats.frameTime = ParseInteger(value);
        else if (key.kind == Real)
            stats.*key.real = ParseDecimal(value);
        return true;
    }
    // No key matched, so the block ends here. An empty line delivers whatever was read; any other
    // line delivers only if these three fields were filled, otherwise the sample is dropped.
    const bool complete = stats.currentTime != 0 && stats.memAlloced != 0 && stats.memReserved != 0;
    if (line.empty() || complete) {
        if (statsListener)
            statsListener->ReceiveStats(stats);
    }
    inputMode = Lines;
    return line.empty();
}

// Builds memoryList line by line: first the base address, then "address size" pairs, and finally
// an address alone, which marks the end. Returns false when the line was not used.
bool DeviceConnection::ReadFreeBlocks(const wxString& line)
{
    if (line.empty())
        return true;
    if (line.StartsWith("~")) {
        EndBlock(); // a new reply: this block was cut short
        return false;
    }
    const std::string ascii = ToAscii(line);
    void* address = nullptr;
    if (!memoryList) {
        if (sscanf(ascii.c_str(), "%p", &address) != 1) {
            wxLogMessage("ReadFreeBlocks parse error: %s", line);
            return false;
        }
        // With a base of 0x60000000, a later "0x60000100 64" becomes a block of 64 bytes at offset
        // 256, and a closing "0x60001000" sets the size to 4096.
        memoryList = new MemoryBlockList();
        memoryList->base = uint64_t(uintptr_t(address));
        return true;
    }
    // %i takes the number base from the prefix, so a size may be decimal or start with "0x".
    int size = 0;
    const int read = sscanf(ascii.c_str(), "%p %i", &address, &size);
    if (read == EOF)
        return true; // white space only
    const int32_t offset = int32_t(uint64_t(uintptr_t(address)) - memoryList->base);
    if (read == 2) {
        memoryList->AddBlock(offset, size);
        memoryList->size = offset;
        return true;
    }
    if (read == 1) {
        // The lone end address gives the extent of the heap. Ownership passes to the listener
        // here; without a listener, or with an extent that is not positive, the list is deleted
        // instead. The pointer is cleared either way, so EndBlock cannot delete a delivered list.
        memoryList->size = offset;
        if (memoryList->size > 0 && memoryListener)
            memoryListener->ReceiveMemoryStats(memoryList);
        else
            delete memoryList;
        memoryList = nullptr;
        inputMode = Lines;
        return true;
    }
    wxLogMessage("ReadFreeBlocks parse error: %s", line);
    delete memoryList;
    memoryList = nullptr;
    return false;
}

// Echoes each line of the version report to the console and picks out the known fields. Lines with
// other keys are consumed as well.
bool DeviceConnection::ParseVersionLine(const wxString& line)
{
    if (line.StartsWith("~")) {
        EndBlock(); // a new reply: the version report was cut short
        return false;
    }
    VXLogToConsole(2, line);
    wxString rest;
    if (line.StartsWith("target=", &rest))
        target = rest;
    // A build and a commit line fill the same field, so either form satisfies the end test below,
    // and the later one wins.
    if (line.StartsWith("boot_build=", &rest))
        bootBuild = rest;
    else if (line.StartsWith("build=", &rest))
        build = rest;
    else if (line.StartsWith("boot_commit=", &rest))
        bootBuild = rest;
    else if (line.StartsWith("commit=", &rest))
        build = rest;
    else if (line.StartsWith("SDK=", &rest))
        sdkVersion = rest;
    else if (line.StartsWith("serial#=", &rest))
        serialNumber = rest;
    // The report has no closing line that is looked for; the block ends as soon as all five fields
    // have a value.
    if (!bootBuild.empty() && !build.empty() && !sdkVersion.empty() && !serialNumber.empty() && !target.empty())
        inputMode = Lines;
    return true;
}

void DeviceConnection::OnSerialControl(const wxString& text)
{
    // wxTOKEN_STRTOK yields no empty tokens, so repeated blanks do not shift the argument
    // positions.
    const wxArrayString tokens = wxStringTokenize(text, " \t\r\n", wxTOKEN_STRTOK);
    if (tokens.empty()) {
        wxLogMessage("CTL?: %s", text);
        return;
    }
    const wxString& command = tokens[0];
    if (command == "accel") {
        // "accel 0.5 -1" arrives as (0.5, -1, 0), because TokenNumber supplies 0 for the missing
        // axis.
        if (sim_isAccelerometerEnabled() && deviceListener)
            deviceListener->ReceiveAccelerometer(TokenNumber(tokens, 1), TokenNumber(tokens, 2), TokenNumber(tokens, 3));
    } else if (command == "crank") {
        if (deviceListener)
            deviceListener->ReceiveCrankAngle(TokenNumber(tokens, 1));
    } else if (command == "crankdock") {
        const int32_t value = tokens.size() > 1 ? ParseInteger(ToAscii(tokens[1]).c_str()) : 0;
        if (deviceListener)
            deviceListener->ReceiveCrankDock(value != 0);
    } else if (command == "btn") {
        if (tokens.size() < 2 || tokens[1].length() != 1)
            return;
        // A missing state counts as released.
        const int32_t value = tokens.size() > 2 ? ParseInteger(ToAscii(tokens[2]).c_str()) : 0;
        uint32_t mask = 0;
        const wxUniChar letter = tokens[1][0];
        // The range test comes first, so only ASCII letters reach the lookup; a letter it does not
        // know is ignored.
        if (letter.GetValue() < 0x80 && sim_buttonForLetter(int(letter.GetValue()), &mask) && deviceListener)
            deviceListener->ReceiveButton(int(mask), value != 0);
    } else {
        wxLogMessage("CTL?: %s", text);
    }
}
