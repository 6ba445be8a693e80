// The object operations that are tried once more after a re-login; each
// attempt builds its own operation, so nothing is carried over but the
// caller's arguments.
#include "objectops.h"

#include "reloginwrap.h"

namespace {

// Carries the upload's arguments through the one PVOID that PlvRelogin_RunOperation hands to its
// callback. It lives on the wrapper's stack and holds borrowed pointers, so it must not be used
// after that call returns.
struct UploadCall {
    PlvFobxExtension* Open;
    AString* NewHandle;
    BOOLEAN AutoDefer;
};

NTSTATUS UploadOnce(PRX_CONTEXT RxContext, PVOID Context)
{
    auto* Call = static_cast<UploadCall*>(Context);
    return PlvNetUploadLVFile(RxContext, Call->Open, Call->NewHandle, Call->AutoDefer);
}

struct DeleteCall {
    PlvFobxExtension* Open;
    PlvFcbExtension* Fcb;
    PCWSTR Handle;
    PCUNICODE_STRING Name;
};

NTSTATUS DeleteOnce(PRX_CONTEXT RxContext, PVOID Context)
{
    auto* Call = static_cast<DeleteCall*>(Context);
    return PlvNetDeleteLVObject(RxContext, Call->Open, Call->Fcb, Call->Handle, Call->Name);
}

struct LockCall {
    PCWSTR Handle;
    BOOLEAN Lock;
};

NTSTATUS LockOnce(PRX_CONTEXT RxContext, PVOID Context)
{
    auto* Call = static_cast<LockCall*>(Context);
    // NULL stands for the open, so no cached lock owner is renewed; a caller that needs that has
    // to use PlvNetLockLVObject with its open.
    return PlvNetLockLVObject(RxContext, Call->Handle, NULL, Call->Lock);
}

}  // namespace

NTSTATUS PlvNetUploadLVFileWithRelogin(PRX_CONTEXT RxContext, PlvFobxExtension* Open, AString* NewHandle,
                                       BOOLEAN AutoDefer)
{
    UploadCall Call{Open, NewHandle, AutoDefer};
    // Both attempts work on the same Open. The first closes the work file before it sends and
    // leaves it closed on failure, so the second one starts without a handle and depends on
    // PlvNetUploadLVFile reopening the file.
    return PlvRelogin_RunOperation(RxContext, UploadOnce, &Call, NULL);
}

NTSTATUS PlvNetDeleteLVObjectWithRelogin(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PlvFcbExtension* Fcb,
                                         PCWSTR Handle, PCUNICODE_STRING Name)
{
    DeleteCall Call{Open, Fcb, Handle, Name};
    return PlvRelogin_RunOperation(RxContext, DeleteOnce, &Call, NULL);
}

NTSTATUS PlvNetLockLVObjectWithRelogin(PRX_CONTEXT RxContext, PCWSTR Handle, BOOLEAN Lock)
{
    LockCall Call{Handle, Lock};
    return PlvRelogin_RunOperation(RxContext, LockOnce, &Call, NULL);
}
