// A search as a caller describes it: scope, limits, paging, sort order,
// free parameters, the properties to return and the conditions.
#pragma once

#include "lvgateway.h"

#include "support/dispatchroot.h"

#include <string>
#include <utility>
#include <vector>

class CClientRequest;
class CPropertyIDs;
class CSearchTermsCollection;

typedef MyIDispatchImpl<ISearchRequest, IID_ISearchRequest, LIBID_LVGATEWAYLib> SearchRequestBase;

class CSearchRequest : public SearchRequestBase {
public:
    CSearchRequest() = default;
    ~CSearchRequest() override;

    HRESULT get_QueriedProperties(IDispatch** value) override;
    HRESULT get_Scope(BSTR* value) override;
    HRESULT put_Scope(BSTR value) override;
    HRESULT get_MaxHits(LONG* value) override;
    HRESULT put_MaxHits(LONG value) override;
    HRESULT get_SearchTermsCollection(IDispatch** value) override;
    HRESULT get_UseZTQ(LONG* value) override;
    HRESULT put_UseZTQ(LONG value) override;
    HRESULT get_PageOffset(LONG* value) override;
    HRESULT put_PageOffset(LONG value) override;
    HRESULT get_PageSize(LONG* value) override;
    HRESULT put_PageSize(LONG value) override;
    HRESULT get_Depth(LONG* value) override;
    HRESULT put_Depth(LONG value) override;
    HRESULT get_SortKey(BSTR* value) override;
    HRESULT put_SortKey(BSTR value) override;
    HRESULT get_SortOrder(BSTR* value) override;
    HRESULT put_SortOrder(BSTR value) override;
    HRESULT get_Param(BSTR Name, VARIANT* value) override;
    HRESULT put_Param(BSTR Name, VARIANT value) override;

    // The inner client request the search is sent as, made on first use
    // (a reference added).
    HRESULT GetInnerRequest(CClientRequest** out);

    CClientRequest* Inner = NULL;                    // counted
    CPropertyIDs* QueriedProperties = NULL;          // counted; made on first read
    CSearchTermsCollection* SearchTerms = NULL;      // counted; made on first read
    LONG MaxHits = 100;
    std::u16string Scope;
    LONG PageOffset = 0;
    LONG PageSize = 0;
    std::u16string SortKey;
    std::u16string SortOrder;
    LONG UseZTQ = 0;
    LONG Depth = 0;
    // Name and value, in the order first set.
    std::vector<std::pair<std::u16string, std::u16string>> Params;
};
