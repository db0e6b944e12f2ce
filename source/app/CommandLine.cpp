#include "app/CommandLine.h"

wxString JoinLaunchArguments(const wxArrayString& parameters, size_t first)
{
    wxString joined;
    for (size_t i = first; i < parameters.size(); ++i) {
        wxString p = parameters[i];
        p.Replace(" ", "\\ ");
        joined << p << ' ';
    }
    // Drop only the separator after the last parameter: an escaped blank at
    // its end belongs to the parameter and must keep its blank.
    if (!joined.empty())
        joined.RemoveLast();
    return joined;
}
