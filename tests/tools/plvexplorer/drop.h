// Files dropped onto an item or a folder of the view. A drop with the left
// button goes to the target's drop handler (<class>\ShellEx\DropHandler),
// loaded with the target's path through IPersistFile and then told of the
// drag through IDropTarget; one with the right button opens the menu of the
// target folder's drag-and-drop handlers. The dropped files lie in one
// folder and come as that folder's data object of them.
#pragma once

#include "menu.h"
#include "view.h"

#include <string>
#include <vector>

// Target is the name of an item of the view's folder, or "." for the
// folder itself.
void DropOnto(const FolderView& View, const std::u16string& Target, const std::vector<std::u16string>& Files);
// Builds Menu from the target folder's drag-and-drop handlers and lists it.
void DropMenuOnto(ContextMenu& Menu, const FolderView& View, const std::u16string& Target,
                  const std::vector<std::u16string>& Files);
