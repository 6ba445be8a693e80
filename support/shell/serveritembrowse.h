// The dialog in which a user picks an item of a server from the client
// namespace: the shell's folder-browse dialog rooted in the namespace
// folder (or in an object of one of its server maps), with a selection
// filter that enables OK only for items of the wanted kind.
#pragma once

#include "support/shell/kvtfolder.h"

// Gateway statuses of the dialog.
constexpr LONG ServerItemBrowseCancelled = -1;
constexpr LONG ServerItemBrowseLoginFailed = -104;
constexpr LONG ServerItemBrowseFailed = -201;
constexpr LONG ServerItemBrowseNoResources = -202;
constexpr LONG ServerItemBrowseBadLink = -500;

// Flags of the selection record.
constexpr DWORD ServerItemFilter = 0x1;              // the selection filter runs
constexpr DWORD ServerItemContainers = 0x2;          // containers may be chosen
constexpr DWORD ServerItemNonContainers = 0x4;       // and others; also files in the dialog
constexpr DWORD ServerItemServers = 0x8;             // servers may be chosen
constexpr DWORD ServerItemNoneWithCount = 0x10;      // not items that count something
constexpr DWORD ServerItemAtMostOne = 0x20;          // not items that count more than one
constexpr DWORD ServerItemOwnType = 0x40;            // a custom class by its own type, not its base
constexpr DWORD ServerItemNoWorkspaces = 0x80;
constexpr DWORD ServerItemNewDialog = 0x100;
constexpr DWORD ServerItemEditBox = 0x400;
constexpr DWORD ServerItemOpenObject = 0x1000;       // open inside the start object
constexpr DWORD ServerItemWantName = 0x10000;
constexpr DWORD ServerItemWantList = 0x20000;

// What the caller asks and what the dialog gives back.
struct LvServerItemSelection {
    HWND Owner;
    DWORD Flags;
    const WCHAR* Title;
    LPCITEMIDLIST StartList;    // absolute, may be NULL
    int ObjectType;             // in: the wanted type, out: the chosen one
    DWORD HandleNumber;         // in: the start object's, out: the chosen one's
    HGLOBAL ChosenName;         // with ServerItemWantName
    HGLOBAL ChosenList;         // with ServerItemWantList
    BROWSEINFOW* Browse;        // while the dialog runs
    BOOL ContainerAllowed;      // while the dialog runs
};

// 0 chosen, ServerItemBrowseCancelled, or a failure status.
LONG LvBrowseForServerItem(LvServerItemSelection* selection);
// The selection filter: on each selection change OK is enabled or not.
int LvBrowseForServerItem_Callback(HWND dialog, UINT message, LPARAM item, LPARAM selection);
