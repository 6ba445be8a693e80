// PlvTestExt.dll: the shell extension plvexplorer's tests register with
// plvregsvr. Every call it hears is recorded on standard output as a line
// beginning with "ext" (in the host's process, among the host's lines).
//
// - A context menu for files ("*", by a named subkey) and folders
//   ("Directory", by a class-id subkey): "Test &Open" (verb "plvopen", the
//   default), "Test &Say" ("plvsay"), the submenu "Test &More" filled when it
//   opens with "Count items" ("plvcount"), and with the Shift key only
//   "Test &Extended" ("plvextended"); asked for the default item alone it
//   gives "Test &Open" alone.
// - A drag-and-drop menu of folders: "Test &copy here" ("plvcopyhere")
//   copies the dropped files into the folder.
// - Two overlays: "  PlvTestMarked" (first in key order, priority 5) on
//   files whose names hold "marked", "PlvTestText" (priority 0) on .txt
//   files; folders get neither.
// - A property page "Test Page" for files: it shows the file's name, and
//   its note (an edit) is recorded when the sheet applies.
// - The drop handler of .plvdoc files (class PlvTestDoc): files dropped on
//   such a document are appended to it, each as "== NAME ==" and its bytes.
#pragma once

#include "com/com.h"
#include "testextres.h"

// {7B3C1A10-5D2E-4F60-9A71-2C3D4E5F6A01} and on, one per class.
constexpr CLSID CLSID_PlvTestMenu = {0x7B3C1A10, 0x5D2E, 0x4F60, {0x9A, 0x71, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x01}};
constexpr CLSID CLSID_PlvTestDropMenu = {0x7B3C1A10, 0x5D2E, 0x4F60, {0x9A, 0x71, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x02}};
constexpr CLSID CLSID_PlvTestMarkedOverlay = {0x7B3C1A10, 0x5D2E, 0x4F60, {0x9A, 0x71, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x03}};
constexpr CLSID CLSID_PlvTestTextOverlay = {0x7B3C1A10, 0x5D2E, 0x4F60, {0x9A, 0x71, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x04}};
constexpr CLSID CLSID_PlvTestPage = {0x7B3C1A10, 0x5D2E, 0x4F60, {0x9A, 0x71, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x05}};
constexpr CLSID CLSID_PlvTestDrop = {0x7B3C1A10, 0x5D2E, 0x4F60, {0x9A, 0x71, 0x2C, 0x3D, 0x4E, 0x5F, 0x6A, 0x06}};
