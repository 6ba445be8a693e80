// The conditions of a search: a term (property, operator, value), a group
// of terms with an optional nested collection, and a collection of groups.
// Each renders the XML fragment of the server's search body and saves to
// and loads from a stream.
#pragma once

#include "lvgateway.h"

#include "support/dispatchroot.h"
#include "support/objcollection.h"

#include <string>

typedef MyIDispatchImpl<ISearchTerm, IID_ISearchTerm, LIBID_LVGATEWAYLib> SearchTermBase;
typedef MyIDispatchImpl<ISearchTerms, IID_ISearchTerms, LIBID_LVGATEWAYLib> SearchTermsBase;
typedef MyIDispatchImpl<ISearchTermsCollection, IID_ISearchTermsCollection, LIBID_LVGATEWAYLib>
    SearchTermsCollectionBase;

class CSearchTerm : public SearchTermBase {
public:
    CSearchTerm();
    ~CSearchTerm() override;

    HRESULT FindExtraInterface(REFIID riid, void** out) override;

    HRESULT get_Name(BSTR* value) override;
    HRESULT put_Name(BSTR value) override;
    HRESULT get_Operator(BSTR* value) override;
    HRESULT put_Operator(BSTR value) override;
    HRESULT get_Value(VARIANT* value) override;
    HRESULT put_Value(VARIANT value) override;
    HRESULT get_XMLText(BSTR* value) override;

    // Version 2, the lengths of Name and Operator and the value's type in
    // a 20-byte head, then Name, Operator and the value in its stream form.
    CLSID GetClassId() const { return CLSID_SearchTerm; }
    HRESULT LoadStream(IStream* stream);
    HRESULT SaveStream(IStream* stream, DWORD flags);

    BSTR Name = NULL;
    BSTR Operator = NULL;
    VARIANT Value;
};

class CSearchTermsCollection;

class CSearchTerms : public SearchTermsBase {
public:
    CSearchTerms() = default;
    ~CSearchTerms() override;

    HRESULT FindExtraInterface(REFIID riid, void** out) override;

    HRESULT get_Count(LONG* value) override;
    HRESULT get_ID(BSTR* value) override;
    HRESULT put_ID(BSTR value) override;
    HRESULT get_Conjunct(BSTR* value) override;
    HRESULT put_Conjunct(BSTR value) override;
    HRESULT Add(VARIANT Name, VARIANT Operator, VARIANT Value, IDispatch** NewTerm) override;
    HRESULT Remove(VARIANT Index) override;
    HRESULT get_Term(LONG Index, IDispatch** value) override;
    HRESULT get_NestedTerms(IDispatch** value) override;
    HRESULT get_XMLText(BSTR* value) override;

    // Version 2, the lengths of Conjunct and ID, the number of terms and
    // of nested groups in a 20-byte head, then ID, Conjunct, the nested
    // collection when it has groups, and each term.
    CLSID GetClassId() const { return CLSID_SearchTerms; }
    HRESULT LoadStream(IStream* stream);
    HRESULT SaveStream(IStream* stream, DWORD flags);

    BSTR ID = NULL;
    BSTR Conjunct = NULL;
    CObjCollection<ISearchTerm> Terms;
    CSearchTermsCollection* Nested = NULL;    // counted; made on first read
};

class CSearchTermsCollection : public SearchTermsCollectionBase {
public:
    CSearchTermsCollection() = default;
    ~CSearchTermsCollection() override;

    HRESULT FindExtraInterface(REFIID riid, void** out) override;

    HRESULT get_Count(LONG* value) override;
    HRESULT get_Terms(LONG Index, IDispatch** value) override;
    HRESULT Remove(VARIANT Index) override;
    HRESULT get_Conjunct(BSTR* value) override;
    HRESULT put_Conjunct(BSTR value) override;
    HRESULT Add(VARIANT ID, IDispatch** NewTerms) override;
    HRESULT get_XMLText(BSTR* value) override;

    // Version 2, the number of groups and the length of Conjunct in a
    // 12-byte head, then Conjunct and each group.
    CLSID GetClassId() const { return CLSID_SearchTermsCollection; }
    HRESULT LoadStream(IStream* stream);
    HRESULT SaveStream(IStream* stream, DWORD flags);

    BSTR Conjunct = NULL;
    CObjCollection<ISearchTerms> Groups;
};
