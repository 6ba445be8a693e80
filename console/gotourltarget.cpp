/*
 * Asks for an address, looks up the object it leads to and opens that object on the drive, or
 * shows an alert when this fails. One ServerStoreByURL links the steps: its status decides on a
 * retry and picks the failure text, while its action, verb and path steer the opening. An address
 * without a server map gets one more lookup, under a host alias. A lookup result other than S_OK,
 * S_FALSE included, ends in the alert.
 */
#include "console/gotourltarget.h"

#include "console/gotourldlg.h"
#include "console/serverstorebyhandle.h"
#include "shell/namespace.h"
#include "shell/shell.h"
#include "support/productkeys.h"
#include "support/wstring.h"

#include <memory>

namespace {

constexpr UINT StringCaption = 1201;

// The folder in a window with the object selected; the folder itself when
// the object is one.
HRESULT OpenSelected(ProtoFrame* Frame, LPITEMIDLIST List, LPITEMIDLIST Child)
{
    // With a count of 0 the shell takes List itself as the item to select and opens its parent
    // folder.
    LPCITEMIDLIST Items[1] = {Child};
    HRESULT Hr = SHOpenFolderAndSelectItems(List, Child != NULL ? 1 : 0, Child != NULL ? Items : NULL, 0);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"SHOpenFolderAndSelectItems: HR=%X", Hr);
    return Hr;
}

HRESULT InvokeVerb(ProtoFrame* Frame, const ServerStoreByURL& Store)
{
    SHELLEXECUTEINFOW Info = {sizeof Info};
    // A NULL verb asks the shell for the default action of the file type.
    Info.lpVerb = Store.m_verb.empty() ? NULL : Store.m_verb.c_str();
    Info.lpFile = Store.m_fsPath.c_str();
    Info.nShow = SW_SHOWNORMAL;
    Info.hwnd = Frame->GetWindowHandle();
    // The error code is fetched at once, because the logging call below could change it.
    DWORD Result = ShellExecuteExW(&Info) ? 0 : GetLastError();
    Frame->LogFormat(DRVUILOG_PROGRAM, u"ShellExecuteEx(%s): RES=%d", Store.m_verb.c_str(), Result);
    return Result == 0 ? S_OK : HRESULT_FROM_WIN32(Result);
}

// The store's object opened as its action asks: 0 or 1, or selection only,
// selected in its folder; 1, or 2 and 3 without selection only, its verb.
HRESULT OpenTarget(ProtoFrame* Frame, const ServerStoreByURL& Store, LPITEMIDLIST List, LPITEMIDLIST Child,
                   DWORD SelectionOnly)
{
    HRESULT Hr = S_OK;
    if (Store.m_action <= 1 || SelectionOnly)
        Hr = OpenSelected(Frame, List, Child);
    // Action 1 reaches this after a successful selection and runs the verb as well. Action 4
    // without SelectionOnly matches neither condition and returns S_OK with nothing opened.
    if (SUCCEEDED(Hr) && (Store.m_action == 1 || ((Store.m_action == 2 || Store.m_action == 3) && !SelectionOnly)))
        Hr = InvokeVerb(Frame, Store);
    return Hr;
}

// The found object kept under its address's title and opened.
HRESULT OpenFound(ProtoFrame* Frame, ServerStoreByURL& Store, const GotoLVUrlDlg& Dialog)
{
    // Both start as NULL so that the ILFree calls are harmless when parsing fails.
    LPITEMIDLIST List = NULL, Child = NULL;
    HRESULT Hr = Store.ParseDisplayName(&List, &Child);
    if (SUCCEEDED(Hr)) {
        // The title is stored before opening, so it stays in the history even when opening fails.
        PreferencesKey(u"GotoUrl\\NameMaps")
            .SetString(Store.m_targetName.Get() != NULL ? Store.m_targetName.Get() : u"", Dialog.Url.c_str());
        Hr = OpenTarget(Frame, Store, List, Child, Dialog.SelectionOnly);
    }
    ILFree(List);
    ILFree(Child);
    return Hr;
}

}

HRESULT DlgGotoLVUrl(ProtoFrame* Frame, HWND Parent)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"DlgGotoLVUrl");
    GotoLVUrlDlg Dialog(Frame, Parent);
    if (Dialog.DoModal() != IDOK)
        return E_ABORT;
    auto Store = std::make_unique<ServerStoreByURL>(Dialog.Url.c_str(), Frame);
    HRESULT Hr = Store->QueryLineage();
    if (Store->m_status == SERVERSTORE_NOSERVERMAP && Store->LoadHostAliases() == 1) {
        // The address is copied out because the assignment below destroys the store that holds it.
        std::u16string Aliased = Store->m_url;
        Store = std::make_unique<ServerStoreByURL>(Aliased.c_str(), Frame);
        Hr = Store->QueryLineage();
    }
    if (Hr == S_OK)
        Hr = OpenFound(Frame, *Store, Dialog);
    if (Hr == S_OK) {
        if (Dialog.ReadGotoUrlPolicy() == 1)
            Dialog.RunImageAssociation();
        return S_OK;
    }
    WString Text, Caption;
    Text.FormatResource(ServerStoreFailureText(Store->m_status));
    Caption.FormatResource(StringCaption);
    Frame->Alert(Text.GetText(), Caption.GetText(), NULL);
    return E_FAIL;
}
