// The dialogs that pick what More Places is to show: a collection or
// workspace (template 510) or a document (template 511), chosen from the
// list, or typed as a handle or as a view or download address of the
// server. Each entry of the list keeps its object's whole handle.
#pragma once

#include "support/comptr.h"
#include "support/mywnd.h"

#include "itemcat.h"
#include "lvservermap.h"

#include <string>

constexpr UINT PlvMapCollectionTemplate = 510;
constexpr UINT PlvMapFileTemplate = 511;

// A combo box entry's data for an object: its type and its whole number.
LPARAM MapComboItemData(int type, DWORD number);
// A combo box entry: its title (blanks taken off both ends), its level
// (leading blanks / 2) and its handle text; FALSE when there is no such
// entry or it names no server object (type below 2, number 0).
BOOL ReadMapComboEntry(HWND combo, int index, std::u16string& title, int* level, std::u16string& handle);
// The type and number of a handle text; FALSE for no handle.
BOOL ParseMapHandle(const std::u16string& text, int* type, int* number);
// The text after the server's address and the first of the markers (each
// "/Word/"), up to the next "/" when stopAtSlash; 407 when the text is not
// of the server, 408 when no marker follows, else 0.
UINT HandleFromServerUrl(const std::u16string& text, const std::u16string& address, const WCHAR* const* markers,
                         BOOL stopAtSlash, std::u16string& handle);

class MapCollectionDialog : public CMyDialog {
public:
    MapCollectionDialog(IServer* server, HWND parent);

    BOOL OnInitDialog() override;
    void OnOK() override;

    std::u16string resultHandle;
    LvComPtr<IServer> server;
    DWORD options = 0;
    HWND combo = NULL;
};

class MapFileDialog : public CMyDialog {
public:
    MapFileDialog(IServer* server, IItemObj* item, HWND parent);

    BOOL OnInitDialog() override;
    void OnOK() override;

    std::u16string handle, title;
    LvComPtr<IServer> server;
    LvComPtr<IItemObj> item;
    DWORD options = 0;
    HWND combo = NULL;
    int selectionResult = 0;
};
