// The shell's records: files of lines under <root>/shell that every process
// of the root appends to, so a test reads what any of its programs asked of
// the shell. A line is written with one appending write and stays whole;
// a record is never written through a link.
#pragma once

#include <string>
#include <vector>

// Appends Line and a line end to <root>/shell/<Name>.
void ShellRecord_Append(const char* Name, const std::string& Line);
// The lines of <root>/shell/<Name>, oldest first.
std::vector<std::string> ShellRecord_Lines(const char* Name);
// <root>/shell or a folder in it ("shell/listeners"), made when missing
// (open to every user, as the root's programs run as several; sticky, so
// none replaces another's files); false when it is not usable.
bool ShellRecord_Folder(const char* Name, std::string& Folder);
