// The script that answers a stand-in's prompts (message boxes, credential
// prompts, the certificate choice) in a program a test runs: the file an
// environment variable names, and the ".log" sibling every prompt is
// recorded in.
#pragma once

#include <string>
#include <vector>

// The script's lines without their line ends; none when the variable is
// unset or empty or the file cannot be read.
std::vector<std::string> Win32_AnswerScriptLines(const char* Variable);
// Appends Line and a line end to the script's log (nothing without a script).
void Win32_LogToAnswerScript(const char* Variable, const std::string& Line);
// A script line's parts between the separators (empty parts kept).
std::vector<std::string> Win32_SplitScriptLine(const std::string& Line, char Separator);
