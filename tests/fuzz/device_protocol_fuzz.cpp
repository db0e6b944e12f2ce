// Fuzzes what a device may send: arbitrary bytes through the reader's queue
// into the device connection's line protocol (blocks, tags, traces, screen
// bytes, controller reports), with every listener attached.
#include "console/ConsoleLog.h"
#include "device/DeviceConnection.h"
#include "memory/MemoryBlockList.h"
#include "device/SerialReadThread.h"
#include "foundation/platform.h"
#include <cstdint>
#include <wx/init.h>
#include <wx/log.h>

namespace {

class Sink : public DeviceInterface, public MemoryInterface, public StatsInterface, public TraceInterface {
public:
    void ReceiveMemoryStats(MemoryBlockList* list) override
    {
        list->GetSortedBlocks();
        delete list;
    }
    void ReceiveStats(DeviceStats) override {}
};

Sink gSink;
DeviceConnection* gConnection = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wxInitialize();
    wxLog::EnableLogging(false);
    platform_setConsoleSink([](int, const char*) {});
    gConnection = new DeviceConnection(&gSink);
    gConnection->memoryListener = &gSink;
    gConnection->statsListener = &gSink;
    gConnection->traceListener = &gSink;
    gConnection->SetScreenshotPolls(0, 0);
    gConnection->StartReaderThread(); // no port: it only waits
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the connection's modes, the rest is the device's output.
    if (size == 0)
        return 0;
    gConnection->controllerMode = data[0] & 1;
    gConnection->SetManualRead(false);
    gConnection->SetManualRead(data[0] & 2);
    SerialReadThread* reader = gConnection->GetReaderThread();
    reader->QueueBytes(data + 1, size - 1);
    for (int drains = 0; drains < 64; drains++) {
        const size_t before = reader->QueuedBytes();
        gConnection->HandleSerialInput();
        if (reader->QueuedBytes() == before && gConnection->GetInputMode() != DeviceConnection::ScreenData)
            break;
    }
    // Leave nothing for the next input.
    std::vector<uint8_t> rest;
    reader->ReadBytes(rest, int(reader->QueuedBytes()));
    gConnection->RequestScreenshot(); // ends a dump under way
    return 0;
}
