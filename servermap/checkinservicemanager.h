// The check-in service manager of a server map: whether a check-in form
// must be shown for a task and its items, and the user-interface service
// that shows it (a per-task list of helper services in the registry, the
// web check-in interface's service by default).
#pragma once

#include "lvservermap.h"

#include "support/comptr.h"
#include "support/dispatchroot.h"

typedef MyIDispatchImpl<ICheckinServiceManager, IID_ICheckinServiceManager, LIBID_LVServerMap> CheckinServiceManagerBase;

// ICFRFlags bits.
constexpr LONG CheckinFormCustomSubclass = 0x1;
constexpr LONG CheckinFormIgnoreDefaults = 0x2;
constexpr LONG CheckinFormIgnoreAlways = 0x10;
constexpr LONG CheckinFormMailAsDocument = 0x100;

// The service that stands in when a task lists no helpers.
extern const WCHAR DefaultCheckinUIService[];

class CCheckinServiceManager : public CheckinServiceManagerBase {
public:
    // Without an owner server: E_UNEXPECTED (there is no owner window,
    // class schema or class list to answer from).
    HRESULT OpenUIService(BSTR TaskId, VARIANT* ServiceId, IDispatch** UIService) override;
    HRESULT IsCheckinFormRequired(BSTR TaskId, VARIANT* ItemsToCheckIn, VARIANT* ICFRFlags,
                                  VARIANT_BOOL* Result) override;

    LvComPtr<IServer> OwnerServer;
};

// The item types of an item enumerator, each once, at most count of them;
// with mailAsDocument a mail message that carries documents adds 3 after
// its own type. The number held.
int CollectItemTypes(IDispatch* items, bool mailAsDocument, LONG* types, int count);
// A class of the server whose schema has a required property that is no
// system property (with ignoreWithDefault, one without a default value).
bool ClassHasRequiredProperty(IServer* server, int type, bool ignoreWithDefault);
// A class of the server (of version 3.0.1 or later) derived from the type.
bool HasCustomSubclass(IServer* server, int type);
