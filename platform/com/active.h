// Running objects and starting them: the part of the running-object table
// that late-bound callers use to find an instance of a class that is
// already running. The table is the process's own; an object stays in it
// (with a reference) until it is revoked.
#pragma once

#include "com.h"

#define ACTIVEOBJECT_STRONG 0x0
#define ACTIVEOBJECT_WEAK 0x1
#define MK_E_UNAVAILABLE ((HRESULT)0x800401E3L)

extern const IID IID_IRunnableObject;

struct IRunnableObject : IUnknown {
    virtual HRESULT GetRunningClass(CLSID* lpClsid) = 0;
    virtual HRESULT Run(void* pbc) = 0;
    virtual BOOL IsRunning() = 0;
    virtual HRESULT LockRunning(BOOL fLock, BOOL fLastUnlockCloses) = 0;
    virtual HRESULT SetContainedObject(BOOL fContained) = 0;
};

// Enters the object as the running instance of the class; the number
// given back revokes it. A later entry of the same class is found first.
// E_INVALIDARG without an object or an out pointer.
HRESULT RegisterActiveObject(IUnknown* punk, REFCLSID rclsid, DWORD dwFlags, DWORD* pdwRegister);
// E_INVALIDARG for a number that is not entered.
HRESULT RevokeActiveObject(DWORD dwRegister, void* pvReserved);
// The running instance of the class, with a reference; MK_E_UNAVAILABLE
// when none is entered.
HRESULT GetActiveObject(REFCLSID rclsid, void* pvReserved, IUnknown** ppunk);
// Runs an object that answers IRunnableObject; any other object is running
// already (S_OK). E_INVALIDARG without an object.
HRESULT OleRun(IUnknown* pUnknown);
