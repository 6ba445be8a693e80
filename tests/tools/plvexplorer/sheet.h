// The property sheet of a selection: the host's own General page, then the
// pages each property-sheet handler of the items' classes adds, shown in a
// sheet of the dialog model that the script's steps play as the user.
#pragma once

#include "handlers.h"
#include "view.h"

#include <string>
#include <vector>

// One step of the user on the sheet: "tab NAME", "type ID TEXT",
// "press ID" (or apply, ok, cancel), "read ID", "choose ID TEXT" (an item
// of a list, combo box or tree), "editor ID" (the text of the editor the
// control opened in itself), "editor ID TEXT" (an item chosen there),
// "answer BUTTON [TEXT]" (the next message box, with TEXT in it, is
// answered so), "dialog ID TEXT" (the next dialog gets TEXT typed into ID,
// then OK), "boxes" (the message boxes shown so far), "shown ID" (the texts
// the control draws) and "snapshot FILE"
// (the sheet's picture, for tools/uishot); the fields as the
// script's line gave them after "sheet".
typedef std::vector<std::string> SheetStep;

// Records the sheet's pages, what the steps read and the sheet's result.
void ShowProperties(const FolderView& View, const std::vector<SheetStep>& Steps);
