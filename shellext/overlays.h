// The icon overlay identifiers: each hands the shell one icon of this
// module with its priority and says which items carry it.
#pragma once

#include "support/comroot.h"

#include "shell/shellext.h"

class PLvIconOverlayIdentifier
    : public MyIUnknownImpl2<IShellIconOverlayIdentifier, IID_IShellIconOverlayIdentifier> {
public:
    PLvIconOverlayIdentifier(int icon, int priority) : m_icon(icon), m_priority(priority) {}

    // The module's path, the negated icon id, ISIOI_ICONFILE | ISIOI_ICONINDEX;
    // E_UNEXPECTED when the path does not fit.
    HRESULT GetOverlayInfo(LPWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags) override;
    HRESULT GetPriority(int* pPriority) override;

private:
    int m_icon;
    int m_priority;
};

// The drive's roots: a server, a share other than "Offline Files", and a
// product drive's root "X:\".
class PLvIconVolumeOverlayIdentifier : public PLvIconOverlayIdentifier {
public:
    PLvIconVolumeOverlayIdentifier() : PLvIconOverlayIdentifier(102, 0) {}
    HRESULT IsMemberOf(LPCWSTR pwszPath, DWORD dwAttrib) override;
};
