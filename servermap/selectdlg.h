// The server selection dialog of IStore::DoSelectDialog: the store's
// servers with their icons and names, in a list or as check boxes, the
// chosen ones marked by their IsSelected property.
#pragma once

#include "lvservermap.h"
#include "servermap/store.h"

#include "support/mywnd.h"

#include <vector>

// Flag bits of DoSelectDialog.
constexpr LONG SelectSingle = 0x1;
constexpr LONG SelectOnlySelected = 0x10;
constexpr LONG SelectShowOption = 0x20;
constexpr LONG SelectTopmost = 0x40;
constexpr LONG SelectNoFolders = 0x100;
constexpr LONG SelectCheckBoxes = 0x200;
constexpr LONG SelectNoHttp = 0x400;
constexpr LONG SelectNoHttps = 0x800;

// Template and control ids.
constexpr UINT SelectTemplate = 5521;
constexpr int SelectHelp = 9;
constexpr int SelectList = 225;
constexpr int SelectDescription = 301;
constexpr int SelectOption = 309;

class CSelectDlg : public CMyDialog {
public:
    CSelectDlg(IStore* store, HWND parent, LONG flags);
    ~CSelectDlg() override;

    BOOL OnInitDialog() override;
    // The items go before the window, each releasing its server.
    void OnDestroy() override;
    LRESULT OnNotify(NMHDR* Header) override;
    void OnOK() override;
    // In check-box mode the states the clicks changed are put back.
    void OnCancel() override;
    // The help file's topic of the help index, or its contents for none.
    void OnHelp() override;

    IStore* Store;    // not owned: the store runs the dialog
    HWND List = NULL;
    HIMAGELIST SmallImages = NULL;
    HIMAGELIST StateImages = NULL;
    BSTR Title = NULL;
    BSTR Description = NULL;
    BSTR HelpFile = NULL;
    LONG HelpIndex = 0;
    BOOL SingleSelection, OnlySelected, NoFolders, CheckBoxes, Topmost, NoHttp, NoHttps;
    StoreSelectOption* Option = nullptr;

private:
    // The listed servers and their IsSelected before the dialog.
    std::vector<std::pair<IServer*, LONG>> m_before;
    void Fill();
    void SetChecked(int item, bool checked);
};
