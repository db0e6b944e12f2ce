// The sampler's text export: Lua samples as a list, the Lua call tree as
// shown, or the device C samples per task. Lines go into an in-memory text
// file that the window writes once (UTF-8, "\n" line ends). No toolkit window.
#pragma once
#include "sampler/CallTreeModel.h"
#include "sampler/DeviceCSamples.h"
#include "sampler/LuaTraceSample.h"
#include <wx/textfile.h>

// One sample: its header line, "stack:", then a tab-prefixed line per frame.
void WriteLuaSamples(const LuaTraceSample& sample, wxTextFile& file);
// A node's line (a tab per level of depth) and, depth first, its children's.
void WriteCallTree(const CallTreeNode& node, int depth, wxTextFile& file);
// One task: its share of all C samples, then its functions and their lines.
void WriteCSamples(const wxString& task, const DeviceCSamples& samples, wxTextFile& file);
