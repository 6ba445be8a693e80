// Drag and drop: a drag runs inside DoDragDrop, which follows the pointer
// over the windows whose drop targets are registered, in this process or
// in another process of the user. There is no pointer here: a test queues
// the steps that DoDragDrop reads (oletest.h). A target in another process
// gets the data object rendered: every format's bytes copied when the
// pointer enters it and again at the drop.
#pragma once

#include "dataobject.h"

extern const IID IID_IDropSource;
extern const IID IID_IDropTarget;

#define DROPEFFECT_NONE 0
#define DROPEFFECT_COPY 1
#define DROPEFFECT_MOVE 2
#define DROPEFFECT_LINK 4
#define DROPEFFECT_SCROLL 0x80000000

#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010
#define MK_ALT 0x0020

#define DRAGDROP_S_DROP ((HRESULT)0x00040100L)
#define DRAGDROP_S_CANCEL ((HRESULT)0x00040101L)
#define DRAGDROP_S_USEDEFAULTCURSORS ((HRESULT)0x00040102L)
#define DRAGDROP_E_NOTREGISTERED ((HRESULT)0x80040100L)
#define DRAGDROP_E_ALREADYREGISTERED ((HRESULT)0x80040101L)
#define DRAGDROP_E_INVALIDHWND ((HRESULT)0x80040102L)

struct IDropSource : IUnknown {
    virtual HRESULT QueryContinueDrag(BOOL fEscapePressed, DWORD grfKeyState) = 0;
    virtual HRESULT GiveFeedback(DWORD dwEffect) = 0;
};

struct IDropTarget : IUnknown {
    virtual HRESULT DragEnter(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) = 0;
    virtual HRESULT DragOver(DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) = 0;
    virtual HRESULT DragLeave() = 0;
    virtual HRESULT Drop(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) = 0;
};

// A window of this process takes drops; the target is held until revoked.
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* pDropTarget);
HRESULT RevokeDragDrop(HWND hwnd);
// At each step the source is asked whether to go on (QueryContinueDrag);
// going on, the pointer moves to the step's point, over the smallest
// registered window that holds it: DragEnter and DragLeave as it enters
// and leaves a target, DragOver while it stays, each offered the allowed
// effects, and GiveFeedback with the effect the target chose.
// DRAGDROP_S_DROP drops on the target under the pointer when it chose an
// effect (*pdwEffect is what its Drop chose), else leaves it (effect
// DROPEFFECT_NONE); DRAGDROP_S_CANCEL leaves it and is returned as it is.
// Steps that run out before either give E_UNEXPECTED. A rendered object
// larger than a window message carries (16 MiB) reaches no target in
// another process: its drop fails with HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER).
HRESULT DoDragDrop(IDataObject* pDataObj, IDropSource* pDropSource, DWORD dwOKEffects, DWORD* pdwEffect);
