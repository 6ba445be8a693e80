// tools/uishot as the tests run it: one `uishot --serve` per test process,
// started at its first check and ended with the process, so that the
// chromium it renders in starts once, not at every check.
#pragma once

#include <string>
#include <vector>

// Runs tools/uishot (Uishot, started by Python) with Arguments, in the
// current folder. What it printed, its output and errors as written, and
// its exit status in *Status; -1 there, and what went wrong in the text,
// when it could not be asked or ended without an answer.
std::string PlvTest_RunUishot(const std::string& Python, const std::string& Uishot,
                              const std::vector<std::string>& Arguments, int* Status);
