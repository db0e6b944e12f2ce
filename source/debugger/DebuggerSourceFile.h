// The "source" request's file read: only regular files inside the session's
// folders (source, game bundle, SDK) are served, after symbolic links and ".."
// are resolved, so a client cannot read arbitrary files through the simulator.
// Also the folder a session path stands for, shared by breakpoints and stacks.
#pragma once
#include <string>
#include <vector>

// Empty on success with content = the file's lines, each ended by "\n", as
// UTF-8 (text that is not UTF-8 is read as Latin-1); otherwise the reply's
// message. Empty roots are skipped; a root that names a file stands for its folder.
std::string ReadSourceFile(const std::string& path, const std::vector<std::string>& roots, std::string& content);

// The folder a session path ("sourcePath", "sdkPath") stands for, with "." and
// ".." taken out and one trailing "/": the path itself when it ends in "/" or
// names a folder, else the folder holding it. "" for an empty path.
std::string SessionFolder(const std::string& path);
