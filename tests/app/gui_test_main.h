// The main() of a GUI test program of the application: the toolkit on the
// virtual display with a plain application object, a scratch settings file
// for the run (removed after it), and the tests between. setUp runs once the
// toolkit is up, tearDown after the tests, both before the settings go.
#pragma once
#include <functional>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>

inline int RunGuiTests(int argc, char** argv, const char* settingsPrefix, const std::function<void()>& setUp = {},
                       const std::function<void()>& tearDown = {})
{
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 1;
    if (setUp)
        setUp();
    const wxString settings = wxFileName::CreateTempFileName(settingsPrefix);
    wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, settings, wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    const int result = RUN_ALL_TESTS();
    if (tearDown)
        tearDown();
    delete wxConfigBase::Set(nullptr);
    wxRemoveFile(settings);
    wxEntryCleanup();
    return result;
}
