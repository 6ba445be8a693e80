/*
 * Answers the shell's overlay questions for this module's icons. The base class serves the icon's
 * source and its priority from the two numbers given at construction, and the volume class adds
 * the membership test. IsMemberOf works on the path text alone and keeps no state between calls.
 */
#include "shellext/overlays.h"

#include "shellext/drivepaths.h"
#include "shellext/shextmodule.h"

#include <string>

HRESULT PLvIconOverlayIdentifier::GetOverlayInfo(LPWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags)
{
    if (pwszIconFile == NULL || pIndex == NULL || pdwFlags == NULL || cchMax <= 0)
        return E_POINTER;
    // A path that does not fit makes GetModuleFileNameW return the buffer size, so Length >=
    // cchMax catches a cut name and 0 a failed call.
    DWORD Length = GetModuleFileNameW(PlvShextModule.instance, pwszIconFile, (DWORD)cchMax);
    if (Length == 0 || Length >= (DWORD)cchMax)
        return E_UNEXPECTED;
    *pIndex = -m_icon;
    *pdwFlags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
    return S_OK;
}

HRESULT PLvIconOverlayIdentifier::GetPriority(int* pPriority)
{
    if (pPriority == NULL)
        return E_POINTER;
    *pPriority = m_priority;
    return S_OK;
}

HRESULT PLvIconVolumeOverlayIdentifier::IsMemberOf(LPCWSTR pwszPath, DWORD dwAttrib)
{
    // Attributes of 0 pass as unknown; nonzero ones must carry the directory bit.
    if (pwszPath == NULL || (dwAttrib != 0 && !(dwAttrib & FILE_ATTRIBUTE_DIRECTORY)))
        return S_FALSE;
    if (IsPlvUncPath(pwszPath) != NULL) {
        std::u16string Server, Share;
        const WCHAR* Behind = SplitPlvUncPath(&Server, pwszPath, &Share);
        // The server alone, "\\PLV@server" or "\\PLV@server\".
        if (wcschr(IsPlvUncPath(pwszPath), u'\\') == NULL || (Behind == NULL && Share.empty()))
            return S_OK;
        return Behind == NULL && _wcsicmp(Share.c_str(), u"Offline Files") != 0 ? S_OK : S_FALSE;
    }
    return wcslen(pwszPath) == 3 && pwszPath[2] == u'\\' && IsProductDrivePath(pwszPath) ? S_OK : S_FALSE;
}
