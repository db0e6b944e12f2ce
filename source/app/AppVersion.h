// Release identity of the simulator, shown in the log, the settings file and
// crash reports.
#pragma once
#define VX_RELEASE "3.1.2"
#define VX_BUILD "213590"
#define VX_APP_NAME "Vantorix Simulator"
