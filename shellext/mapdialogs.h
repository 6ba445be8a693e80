// The dialogs that pick what More Places is to show: a collection or
// workspace (template 510) or a document (template 511), chosen from the
// list, or typed as a handle or as a view or download address of the
// server. Each entry of the list keeps its object's whole handle.
#pragma once

#include "shellext/enumworkers.h"

#include "support/comptr.h"
#include "support/mywnd.h"

#include "itemcat.h"
#include "lvservermap.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// The workers a dialog started, touched only on its thread; each is
// stopped before it goes.
class PlvEnumWorkers {
public:
    ~PlvEnumWorkers() { Clear(); }
    void Add(std::unique_ptr<PlvEnumWorker> worker);
    BOOL Has(PlvEnumWorker* worker) const;
    // Takes the worker out, stops it and deletes it; FALSE when not listed.
    BOOL Remove(PlvEnumWorker* worker);
    // Stops and deletes those that match (running, or ended): their number.
    int RemoveWhere(const std::function<bool(PlvEnumWorker*)>& match);
    void Clear();

private:
    std::vector<std::unique_ptr<PlvEnumWorker>> m_workers;
};

class MapCollectionDialog : public CMyDialog {
public:
    MapCollectionDialog(IServer* server, HWND parent);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR Id) override;
    INT_PTR OnMessage(UINT Message, WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    void OnCancel() override;
    void OnDestroy() override;

    std::u16string resultHandle;
    LvComPtr<IServer> server;
    PlvEnumWorkers workers;
    std::vector<std::pair<std::u16string, std::u16string>> path;    // (title, handle) from the top level
    DWORD options = 0;
    HWND combo = NULL;
    int level = 0;

private:
    void Typed();
    void TypingPaused();
    void Selected();
    void Notified(WPARAM count, PlvEnumWorker* worker);
    void ShowPath();
    void Start(std::unique_ptr<PlvEnumWorker> worker, UINT status, int field);
    // Stops the running workers (or those that ended) and clears the status.
    void CleanUp(BOOL running);
    void RebuildList(int forLevel);
    int DeleteFromLevel(int fromLevel);
    void DeleteStale();
    void OpenList();
};

class MapFileDialog : public CMyDialog {
public:
    MapFileDialog(IServer* server, IItemObj* item, HWND parent);
    ~MapFileDialog() override;

    BOOL OnInitDialog() override;
    INT_PTR OnMessage(UINT Message, WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    void OnDestroy() override;

    std::u16string handle, title;
    LvComPtr<IServer> server;
    LvComPtr<IItemObj> item;
    DWORD options = 0;
    std::unique_ptr<PlvEnumWorker> worker;
    HWND combo = NULL;
    int selectionResult = 0;
};
