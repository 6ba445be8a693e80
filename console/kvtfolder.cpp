/*
 * Finds the client namespace's folder in the shell and opens either it or one of its child
 * folders. Both public open functions look on the desktop first and under Computer second, then
 * hand an absolute item list to the shell. To open a child, the folder's children are enumerated
 * and bound one at a time until the type and instance id match. Failures travel back as HRESULTs,
 * and the choice of the second place depends on E_NOINTERFACE meaning that the first had no such
 * folder.
 */
#include "console/kvtfolder.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include "shell/shell.h"

#include <optional>

namespace {

// The namespace folder's properties of a child that is a server map.
constexpr LONG PropInstanceId = 18;
constexpr LONG PropServerMapText = 22;
constexpr size_t ServerMapTextChars = 260;

// Narrows the failures to two: E_UNEXPECTED passes through and any other becomes E_NOINTERFACE,
// the one code on which FindKvtNamespace tries the next place.
HRESULT FindKvtFolder(bool Computer, ILvKvtFolder** Folder)
{
    LvComPtr<IMalloc> Malloc;
    SHGetMalloc(Malloc.Put());
    HRESULT Hr = LvFindKvtFolderAmong(Computer, Malloc.Get(), Folder, NULL, NULL);
    return SUCCEEDED(Hr) || Hr == E_UNEXPECTED ? Hr : E_NOINTERFACE;
}

// True and the value when the property holds a number.
bool NumberProperty(ILvKvtFolder* Folder, LONG Id, LONG& Value)
{
    // The value is converted in place, so a string "7" is read as 7 too. On failure Value keeps
    // what the caller put there.
    LvVariant Read;
    if (FAILED(Folder->GetProperty(Id, Read.Put())) ||
        FAILED(VariantChangeType(Read.Get(), Read.Get(), 0, VT_I4)))
        return false;
    Value = Read.Value.lVal;
    return true;
}

// Unlike NumberProperty this converts nothing: a value that is not a string gives an empty text,
// and a longer one is cut to 260 characters.
std::u16string TextProperty(ILvKvtFolder* Folder, LONG Id)
{
    LvVariant Read;
    if (FAILED(Folder->GetProperty(Id, Read.Put())) || Read.Value.vt != VT_BSTR || Read.Value.bstrVal == NULL)
        return u"";
    std::u16string Text(Read.Value.bstrVal);
    if (Text.size() > ServerMapTextChars)
        Text.resize(ServerMapTextChars);
    return Text;
}

// The folder's own absolute list opened in the shell (show normal), then
// freed: 0, or why it did not open. ShellError: the shell's answer, set
// only when it was asked.
HRESULT OpenOwnList(ILvKvtFolder* Folder, std::optional<DWORD>& ShellError)
{
    LPITEMIDLIST List = NULL;
    HRESULT Hr = Folder->GetIdList(&List);
    if (FAILED(Hr) || List == NULL)
        return FAILED(Hr) ? Hr : E_FAIL;
    SHELLEXECUTEINFOW Execute = {};
    Execute.cbSize = sizeof Execute;
    Execute.fMask = SEE_MASK_IDLIST;
    Execute.lpIDList = List;
    Execute.nShow = SW_SHOWNORMAL;
    // The error is fetched before the list is freed, since a later call may change the thread's
    // last error.
    DWORD Error = ShellExecuteExW(&Execute) ? ERROR_SUCCESS : GetLastError();
    CoTaskMemFree(List);
    ShellError = Error;
    return HRESULT_FROM_WIN32(Error);
}

// The namespace folder where the desktop integration puts it: on the
// desktop, else under Computer.
HRESULT FindKvtNamespace(ILvKvtFolder** Folder)
{
    HRESULT Hr = FindKvtFolderOnDesktop(Folder);
    // Only E_NOINTERFACE leads on to Computer; E_UNEXPECTED from the desktop is returned at once.
    return Hr == E_NOINTERFACE ? FindKvtFolderInComputer(Folder) : Hr;
}

}  // namespace

HRESULT FindKvtFolderOnDesktop(ILvKvtFolder** Folder) { return FindKvtFolder(false, Folder); }

HRESULT FindKvtFolderInComputer(ILvKvtFolder** Folder) { return FindKvtFolder(true, Folder); }

HRESULT OpenLVVEK(ProtoFrame* Frame, int TypeNumber, ULONG InstanceId)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"OpenLVVEK");
    LvComPtr<ILvKvtFolder> Namespace;
    HRESULT Hr = FindKvtNamespace(Namespace.Put());
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IShellFolder> Folder;
    LV_RETURN_IF_FAILED(Namespace.As(IID_IShellFolder, &Folder));
    LvComPtr<IEnumIDList> Children;
    Hr = Folder->EnumObjects(NULL, SHCONTF_FOLDERS, Children.Put());
    // EnumObjects may succeed with S_FALSE and no enumerator, so the pointer is tested as well and
    // gives E_FAIL.
    if (FAILED(Hr) || !Children)
        return FAILED(Hr) ? Hr : E_FAIL;
    HRESULT Outcome = 0;
    for (;;) {
        LPITEMIDLIST Id = NULL;
        ULONG Fetched = 0;
        if (Children->Next(1, &Id, &Fetched) != S_OK || Fetched == 0)
            break;
        LvComPtr<ILvKvtFolder> Child;
        Outcome = Folder->BindToObject(Id, NULL, IID_ILvKvtFolder, Child.PutVoid());
        // The child's list belongs to the caller of Next and is freed whether or not the bind
        // succeeded.
        CoTaskMemFree(Id);
        if (FAILED(Outcome) || !Child) {
            Outcome = FAILED(Outcome) ? Outcome : E_NOINTERFACE;
            continue;
        }
        LONG Instance = 0;
        bool HasInstance = NumberProperty(Child.Get(), PropInstanceId, Instance);
        std::u16string MapText = TextProperty(Child.Get(), PropServerMapText);
        // The property is signed and the id unsigned, so they are compared after a cast: a stored
        // -1 matches 0xFFFFFFFF.
        if (Child->GetFolderType() != TypeNumber || !HasInstance || (ULONG)Instance != InstanceId) {
            Outcome = 1;
            continue;
        }
        std::optional<DWORD> ShellError;
        Outcome = OpenOwnList(Child.Get(), ShellError);
        // ShellError stays empty when the child's own list could not be had, and then there is no
        // shell answer to log.
        if (ShellError)
            Frame->LogFormat(DRVUILOG_PROGRAM, u"ShellExecute: RES=%d, SMAP=%s", (int)*ShellError, MapText.c_str());
        // The first match ends the search even if it did not open, so Outcome keeps that failure.
        break;
    }
    return Outcome;
}

HRESULT OpenKvtNamespaceFolder()
{
    LvComPtr<ILvKvtFolder> Namespace;
    if (FAILED(FindKvtNamespace(Namespace.Put()))) {
        // Any failure to find the folder ends up here, not only its absence. ShellExecuteW reports
        // success by a value above 32, so 32 or less becomes E_FAIL.
        HINSTANCE Shown = ShellExecuteW(NULL, NULL, u"::{A0483504-A25D-11D1-BDB2-000086139E6F}", NULL, NULL,
                                        SW_SHOWNORMAL);
        return (INT_PTR)Shown <= 32 ? E_FAIL : S_OK;
    }
    std::optional<DWORD> ShellError;
    return OpenOwnList(Namespace.Get(), ShellError);
}
