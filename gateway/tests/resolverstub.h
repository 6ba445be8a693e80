// A name-conflict resolver that answers E_NOTIMPL to everything, for the
// tests' resolvers to override what they decide.
#pragma once

#include "support/dispatchroot.h"

#include "lvgateway.h"

// Answers the whole of INameConflictResolver with E_NOTIMPL, so that a derived resolver is
// complete once it overrides the calls its test is about. SameNameResolver does this with
// ResolveRemoteName, get_ReplacedItemHandle, get_VersionComment and get_ErrorDisplayType, and
// leaves the other calls refused. The refusals do not touch their out parameters, so a caller has
// to check the result before it reads a handle, a comment or a decision. A method added to the
// interface needs an entry here too, or the derived resolvers become abstract.
class ResolverStub : public MyIDispatchImpl<INameConflictResolver, IID_INameConflictResolver, LIBID_LVGATEWAYLib> {
public:
    HRESULT ResolveRemoteName(BSTR, LONG, IDispatch*, LONG, LONG, LONG, LONG, NAMECONFRES*) override
    {
        return E_NOTIMPL;
    }
    HRESULT get_ReplacedItemHandle(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_VersionComment(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ErrorDisplayType(LVX_ERRDISP*) override { return E_NOTIMPL; }
    HRESULT ResolveLocalName(BSTR, LONG, DATE, LONG, LONG, LONG, LONG, NAMECONFRES*) override { return E_NOTIMPL; }
    HRESULT ResolveRemoteName2(IDispatch*, LONG, VARIANT, LONG*) override { return E_NOTIMPL; }
    HRESULT get_CollectionObject(IDispatch**) override { return E_NOTIMPL; }
    HRESULT put_CollectionObject(IDispatch*) override { return E_NOTIMPL; }
    HRESULT get_ForceReplace(LONG*) override { return E_NOTIMPL; }
    HRESULT put_ForceReplace(LONG) override { return E_NOTIMPL; }
    HRESULT RunCommentDialog(IDispatch*, VARIANT, LONG*) override { return E_NOTIMPL; }
    HRESULT get_ForceRename(LONG*) override { return E_NOTIMPL; }
    HRESULT put_ForceRename(LONG) override { return E_NOTIMPL; }
    HRESULT Rename(IDispatch*, VARIANT, LONG*) override { return E_NOTIMPL; }
    HRESULT get_FixedComment(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_FixedComment(BSTR) override { return E_NOTIMPL; }
    HRESULT get_AutoComment(LONG*) override { return E_NOTIMPL; }
    HRESULT put_AutoComment(LONG) override { return E_NOTIMPL; }
};
