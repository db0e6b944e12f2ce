// Our own small crash-report layer. Fatal signals write a report (release,
// signal, a libunwind backtrace) into a per-user folder created with mode 0700
// ($XDG_CACHE_HOME/Vantorix Simulator/crashes, else ~/.cache/...). Reports
// are sent at the next start, through libcurl on a worker thread, only while
// the setting "SendCrashReport" (default true) allows it; otherwise they are
// dropped. The upload address is the setting "CrashReportURL" (default: the
// build's VX_CRASH_REPORT_URL); only https, or http to the loopback host, is used.
#pragma once
#include <string>

// Finds or creates the report folder and installs the fatal-signal handlers.
void InitCrashReporter();
// The before-send filter: true when reports may be sent.
bool CrashReportBeforeSend();
// Uploads or drops the reports of earlier runs, off the GUI thread. Needs the
// settings object to be installed.
void CrashReporter_SendPending();
// Waits for a running upload and removes the handlers.
void CrashReporter_Close();

// Whether the last run ended in a crash, told once: InitCrashReporter takes
// the mark the fatal-signal handler leaves.
bool CrashReporter_PreviousRunCrashed();
// The folder reports go to (empty when it could not be made safe).
std::string CrashReportFolder();
// Whether an upload address may be used: https, or http to 127.0.0.1/localhost.
bool CrashReportURLAllowed(const std::string& url);
// Sends (send true) or drops every pending report synchronously; returns how
// many were sent. Touches no settings, so it may run on a worker thread.
int CrashReporter_SendPendingNow(const std::string& url, bool send);
