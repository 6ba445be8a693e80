// A page's script as a program a test runs plays it. The browser runs no
// script of its own, so a test that drives the page of another program
// through that program's window.external names a file in PLV_PAGE_SCRIPT,
// one line per page (UTF-8; empty lines and lines starting with '#' are
// skipped): the page it fits (the last segment of the page's path, case
// ignored), then tab-separated steps that run on the page's
// window.external once the page is shown (after DocumentComplete), as the
// page's own script would run them:
//   put NAME.NAME... [ARG...] VALUE   sets the last property, ARGs its index
//   call NAME.NAME... [ARG...]        calls the last member as a method
// The names before the last are object properties, read in turn. An
// argument is a decimal number (VT_I4) or a text in double quotes. Each
// line is used once: a page takes the first unused line that fits. Each
// page a line ran on is appended to the file's ".log" sibling as
// "PAGE <url>"; a step that fails ends its line, as an error ends a
// script, and is appended as "FAILED <step>: <reason>".
#pragma once

#include "dom.h"

#include <string>

// Runs the steps of the first unused line that fits the page at Url on
// Host's window.external; nothing without a script or a line.
void PageScript_Run(const std::u16string& Url, HtmlHost& Host);
