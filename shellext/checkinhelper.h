// The check-in helper automation object: for a caller that has chosen the
// files and the destination, the shell extension's property side files and
// the driver's notice around the caller's own check-in step.
#pragma once

#include "shellext/filecollection.h"

#include "support/dispatchroot.h"

#include "itemcat.h"
#include "lvservermap.h"
#include "plvshext.h"

#include <memory>

class PLvFileCheckinHelperImpl
    : public MyIDispatchImpl<IFileCheckinHelper, IID_IFileCheckinHelper, LIBID_PLVShellExtensionLib> {
public:
    typedef MyIDispatchImpl<IFileCheckinHelper, IID_IFileCheckinHelper, LIBID_PLVShellExtensionLib> Base;
    // Only the one interface's information: TYPE_E_ELEMENTNOTFOUND for another index.
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override
    {
        return iTInfo != 0 ? TYPE_E_ELEMENTNOTFOUND : Base::GetTypeInfo(iTInfo, lcid, ppTInfo);
    }
    HRESULT get_EnumObject(IDispatch** EnumObj) override;
    HRESULT put_EnumObject(IDispatch* EnumObj) override;
    HRESULT get_DestinationObject(IDispatch** CollectionObj) override;
    HRESULT put_DestinationObject(IDispatch* CollectionObj) override;
    HRESULT get_DefaultPropsFileObject(IDispatch** FileObj) override;
    HRESULT put_DefaultPropsFileObject(IDispatch* FileObj) override;
    HRESULT get_DefaultPropsVersionObject(IDispatch** VersionObj) override;
    HRESULT put_DefaultPropsVersionObject(IDispatch* VersionObj) override;
    HRESULT get_RouteAfterCheckin(VARIANT_BOOL* IsEnabled) override;
    HRESULT put_RouteAfterCheckin(VARIANT_BOOL IsEnabled) override;
    // Binds everything to the destination's server, writes the side files
    // and tells the driver that the check-in begins.
    HRESULT Preprocess(VARIANT Flags, LONG* Result) override;
    // Tells the driver it ended, removes the side files and, unless the
    // caller cancelled, opens the routing page when asked.
    HRESULT Postprocess(VARIANT Flags, LONG* Result) override;

private:
    LvComPtr<IItemObj> defaultPropsFile, defaultPropsVersion, destination;
    LvComPtr<IEnumObj> source;
    LvComPtr<IServer> server;
    VARIANT_BOOL routeAfterCheckin = VARIANT_FALSE;
    std::unique_ptr<LvFileCollection> collection;
};
