// The handler's version history and schema listings, and the start of a
// listing behind its lineage: each names the list file the request writes
// and starts the XML form where the server has the XML interface, else the
// form command.
#include "gateway/handler/gatewayhandler.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/objects/schemagetter.h"
#include "gateway/tasks/versionhistory.h"

#include "support/records/itemhandle.h"

#include <new>

namespace {

constexpr int LinkSchemaNumber = 1;

}  // namespace

// The busy check comes first so that a refused call leaves the server data and the list file of
// the running request untouched. The handle is resolved before the server is applied, so a bad
// handle changes neither of them.
HRESULT CGatewayHandler::InitiateHistory(BSTR pszListFile, LONG docHandle, BSTR pszServerUrl, BSTR pszAuthToken,
                                         BSTR pszProxy, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    WString Url;
    Url.Assign(pszServerUrl != NULL ? pszServerUrl : u"");
    int Type = ItemClassFile, Number = docHandle, ParentType = 0, ParentNumber = 0;
    if (FAILED(ResolveObjectAndParent(&Type, Url, &Number, WString_Text(objectHandleText), &ParentType,
                                      &ParentNumber)))
        return Answer(LVOSTR_E_BADPARAM, Status);
    ApplyServer((BSTR)(Url.IsEmpty() ? u"" : Url.GetText()), pszAuthToken, pszProxy);
    settings->put_ItemDescriptorArrayFile(pszListFile);
    CLvObject* Request = UsesXmlInterface()
                             ? new (std::nothrow) CLvXmlVerHistoryDownloader(accessData, this, settings)
                             : new (std::nothrow) CLvObjVerHistoryDownloader(accessData, this, settings);
    // The parent goes into one word, its type in the top 8 bits and its number in the low 24: type
    // 2 with number 0x1234 gives 0x02001234. Higher bits of the number are cut off.
    DWORD Flags = ((DWORD)ParentType << 24) | ((DWORD)ParentNumber & 0xFFFFFF);
    return StartRequest(Request, Type, Number, Flags, Status);
}

HRESULT CGatewayHandler::InitiateSchema(BSTR pszListFile, BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxy,
                                        LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    std::u16string Url = pszServerUrl != NULL ? pszServerUrl : u"";
    BOOL Links = FALSE;
    size_t Query = Url.find(u'?');
    // The whole query must match, ignoring case: "server/x?type=link" asks for the link schema and
    // is cut to "server/x", while "server/x?type=link&a=1" is an ordinary address and keeps its
    // query.
    if (Query != std::u16string::npos && _wcsicmp(Url.c_str() + Query + 1, u"type=link") == 0) {
        Url.resize(Query);
        Links = TRUE;
    }
    ApplyServer((BSTR)Url.c_str(), pszAuthToken, pszProxy);
    settings->put_ItemDescriptorArrayFile(pszListFile);
    CLvObject* Request = UsesXmlInterface() ? new (std::nothrow) CLvXmlSchemaGetter(accessData, this, settings)
                                            : new (std::nothrow) CLvObjSchemaGetter(accessData, this, settings);
    // The schema wanted travels as the object number of the server class: 1 for links, otherwise
    // 0.
    return StartRequest(Request, ItemClassServer, Links ? LinkSchemaNumber : 0, 0, Status);
}

// Takes over both requests. If either allocation failed, the other is deleted here, so the caller
// has nothing to free.
HRESULT CGatewayHandler::StartWithLineage(CLvObject* listing, CLvObject* lineage, const WCHAR* base, int type,
                                          int number, DWORD flags, LONG* Status)
{
    if (listing == NULL || lineage == NULL) {
        delete listing;
        delete lineage;
        return Answer(LVOSTR_E_SYSRES, Status);
    }
    // The handler holds both requests before Execute runs, but only the lineage is executed here;
    // the listing waits behind it.
    activeRequest = listing;
    lineageGetter = lineage;
    BeginStart();
    int Result = lineage->Execute(base, type, number, flags);
    // The starting mark is cleared before EndStart turns the result of Execute into the caller's
    // answer.
    m_starting = FALSE;
    return EndStart(Result, Status);
}

// Item objects are not opened through the handler.
HRESULT CGatewayHandler::OpenLVObject(BSTR, BSTR, VARIANT, VARIANT, LONG, IUnknown**, LONG* Status)
{
    return Answer(LVOSTR_E_MODNOTFOUND, Status);
}
