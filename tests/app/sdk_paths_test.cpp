// SDK folder paths: the environment variable, the executable's location,
// and the folders below the root.
#include <gtest/gtest.h>

#include <wx/utils.h>

#include "app/SDKPaths.h"

class SDKPathsTestAccess {
public:
    static SDKPaths With(const wxString& root) { return SDKPaths(root); }
};

TEST(SDKPaths, RootFromTheVariableOrTheExecutable)
{
    EXPECT_EQ(SDKPaths::RootFor(true, "/opt/sdk", "/elsewhere/bin/x"), "/opt/sdk");
    EXPECT_EQ(SDKPaths::RootFor(true, "/opt/sdk/", ""), "/opt/sdk");
    EXPECT_EQ(SDKPaths::RootFor(false, "", "/opt/sdk/bin/simulator"), "/opt/sdk");
    // A variable that exists but is empty falls back to the executable.
    EXPECT_EQ(SDKPaths::RootFor(true, "", "/opt/sdk/bin/simulator"), "/opt/sdk");
    EXPECT_EQ(SDKPaths::RootFor(false, "", "/opt/sdk/bin/../bin/./simulator"), "/opt/sdk");
}

TEST(SDKPaths, FoldersBelowTheRoot)
{
    SDKPaths p = SDKPathsTestAccess::With("/opt/sdk");
    EXPECT_EQ(p.Subdirectory("Disk"), "/opt/sdk/Disk");
    EXPECT_EQ(p.Subdirectory(""), "/opt/sdk");
    EXPECT_EQ(p.DiskDir().GetPath(), "/opt/sdk/Disk");
    EXPECT_EQ(p.DataDir(), "/opt/sdk/Disk/Data");
    SDKPaths none = SDKPathsTestAccess::With("");
    EXPECT_EQ(none.Subdirectory("Disk"), "");
}

TEST(SDKPaths, ConstructorReadsTheVariable)
{
    wxSetEnv("VANTORIX_SDK_PATH", "/opt/sdk");
    SDKPaths p;
    EXPECT_EQ(p.Root(), "/opt/sdk");
    EXPECT_EQ(p.DataDir(), "/opt/sdk/Disk/Data");
    wxUnsetEnv("VANTORIX_SDK_PATH");
}
