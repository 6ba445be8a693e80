/*
 * Lets a single file be dropped onto a product path to upload it as the content of the object
 * there. Load decides whether the target qualifies and stores it in targetPath, which DragEnter
 * and Drop then rely on: while it is empty, they answer with no drop effect. Drop checks the
 * dropped list, asks for confirmation, finds the server object, shows the check-in form and
 * uploads.
 */
#include "shellext/drophandler.h"

#include "shellext/checkincommands.h"
#include "shellext/checkinforms.h"
#include "shellext/drivepaths.h"
#include "shellext/serverresolve.h"
#include "shellext/shextclasses.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/resstring.h"

#include "ole/dataobject.h"

#include <cstring>

namespace {

constexpr UINT TextNoMultipleSelection = 401;

}  // namespace

UINT CountDropFiles(HGLOBAL block)
{
    SIZE_T Size = GlobalSize(block);
    // A block too small for the header is never locked, so the early return has nothing to unlock.
    const BYTE* Data = Size >= sizeof(DROPFILES) ? (const BYTE*)GlobalLock(block) : NULL;
    if (Data == NULL)
        return 0;
    DROPFILES Header;
    memcpy(&Header, Data, sizeof Header);
    UINT Count = 0;
    // Every character read lies inside the block; a list that runs past its
    // end counts only the names that ended within it.
    SIZE_T At = Header.pFiles;
    SIZE_T Unit = Header.fWide ? sizeof(WCHAR) : 1;
    for (;;) {
        SIZE_T Start = At;
        BOOL Ended = FALSE;
        while (At + Unit <= Size) {
            WCHAR C = 0;
            memcpy(&C, Data + At, Unit);
            At += Unit;
            if (C == 0) {
                Ended = TRUE;
                break;
            }
        }
        // A name consisting only of its terminator marks the end of the list: "a", NUL, "b", NUL,
        // NUL counts 2. An offset beyond the block reads nothing and counts 0.
        if (!Ended || At - Start == Unit)
            break;
        Count++;
    }
    GlobalUnlock(block);
    return Count;
}

BOOL PLvFileDropHandlerImpl::FindInterface(REFIID riid, void** out)
{
    // IPersistFile derives from IPersist, so one pointer answers for both.
    if (riid == IID_IPersistFile || riid == IID_IPersist) {
        *out = static_cast<IPersistFile*>(this);
        return TRUE;
    }
    return MyIUnknownImpl2<IDropTarget, IID_IDropTarget>::FindInterface(riid, out);
}

HRESULT PLvFileDropHandlerImpl::GetClassID(CLSID* pClassID)
{
    if (pClassID == NULL)
        return E_POINTER;
    *pClassID = PlvShextClass_Id(PlvShextClasses[PlvShextFileDropHandlerRow]);
    return S_OK;
}

HRESULT PLvFileDropHandlerImpl::GetCurFile(LPOLESTR* ppszFileName)
{
    if (ppszFileName != NULL)
        *ppszFileName = NULL;
    return E_NOTIMPL;
}

HRESULT PLvFileDropHandlerImpl::Load(LPCOLESTR pszFileName, DWORD dwMode)
{
    if (pszFileName == NULL || (!IsPlvShareRoot(pszFileName) && !IsProductDrivePath(pszFileName)))
        return E_NOTIMPL;
    PlvSettingsKey Checkin = OpenPreferencesKey(u"Checkin");
    // A missing key or value leaves dropping enabled; only a stored value other than 0 turns it
    // off.
    if (Checkin.Open(KEY_READ) == ERROR_SUCCESS && Checkin.QueryDword(u"DisableVersionDrop", 0) != 0)
        return E_NOTIMPL;
    openMode = dwMode;
    targetPath.Assign(pszFileName);
    return S_OK;
}

HRESULT PLvFileDropHandlerImpl::DragEnter(IDataObject*, DWORD, POINTL, DWORD* pdwEffect)
{
    // With a target set, the effect offered by the source is left as it is.
    if (targetPath.IsEmpty() && pdwEffect != NULL)
        *pdwEffect = DROPEFFECT_NONE;
    return S_OK;
}

HRESULT PLvFileDropHandlerImpl::Drop(IDataObject* pDataObj, DWORD, POINTL, DWORD* pdwEffect)
{
    if (targetPath.IsEmpty()) {
        if (pdwEffect != NULL)
            *pdwEffect = DROPEFFECT_NONE;
        return S_OK;
    }
    if (pdwEffect == NULL || !(*pdwEffect & DROPEFFECT_COPY))
        return E_UNEXPECTED;
    FORMATETC Format = {CF_HDROP, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM Medium = {};
    // From here on the medium belongs to this method, so later failures only set Hr and run on to
    // ReleaseStgMedium instead of returning.
    LV_RETURN_IF_FAILED(pDataObj->GetData(&Format, &Medium));
    HRESULT Hr = S_OK;
    DROPFILES Header = {};
    // For a block that is too small, Header stays zero; fWide is then FALSE and the drop is
    // refused below, as it is for a list of ANSI names.
    if (GlobalSize(Medium.hGlobal) >= sizeof Header) {
        memcpy(&Header, GlobalLock(Medium.hGlobal), sizeof Header);
        GlobalUnlock(Medium.hGlobal);
    }
    WCHAR Dropped[MAX_PATH + 1] = {};
    // CountDropFiles comes first because it stays within the block's size, so DragQueryFileW only
    // sees a list with exactly one complete name.
    if (!Header.fWide || CountDropFiles(Medium.hGlobal) != 1 ||
        DragQueryFileW((HDROP)Medium.hGlobal, 0, Dropped, MAX_PATH + 1) == 0) {
        MessageBoxW(NULL, TResString(TextNoMultipleSelection).GetText(), TResString(99).GetText(), MB_ICONWARNING);
        Hr = E_INVALIDARG;
    } else if (ConfirmFileTypeChange(Dropped, targetPath.GetText())) {
        LvComPtr<IItemObj> Item;
        Hr = ResolveServerObject(TRUE, targetPath.GetText(), Item.Put());
        if (SUCCEEDED(Hr)) {
            const WCHAR* Slash = wcsrchr(targetPath.GetText(), u'\\');
            // The title is the target's last component, "Plan.docx" for "P:\Docs\Plan.docx", while
            // the name is the full path of the dropped file. Both are set before the form opens
            // and the upload starts.
            LvBstr Title(Slash != NULL ? Slash + 1 : targetPath.GetText()), Name(Dropped);
            Item->put_Title(Title.Get());
            Item->put_Name(Name.Get());
            // A result of 0 from the form skips the upload, and Drop still returns S_OK.
            if (OpenDocCheckinUI(Item.Get(), NULL) != 0) {
                LONG Status = 0;
                Hr = Item->LVUpload(&Status);
            }
        }
    }
    ReleaseStgMedium(&Medium);
    return Hr;
}
