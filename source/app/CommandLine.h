// Launch arguments from the command line: every parameter after the game
// path, blanks inside a parameter escaped as backslash-blank, parameters
// separated by one blank.
#pragma once
#include <wx/arrstr.h>
#include <wx/string.h>

wxString JoinLaunchArguments(const wxArrayString& parameters, size_t first = 1);
