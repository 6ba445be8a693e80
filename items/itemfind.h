// The terms of a search request as LVFind builds them, and what the
// search and its local matches read of items.
#pragma once

#include "items/itemobj.h"
#include "lvgateway.h"

#include <string>

// Each adder gives 1 when the value is empty (an empty text, a zero date)
// and no term is added, else the HRESULT of the group's Add.
class LvSearchTerms {
public:
    static int AddTerm(ISearchTerms* terms, const WCHAR* name, const WCHAR* op, const VARIANT& value);
    static int AddTextTerm(ISearchTerms* terms, const WCHAR* name, const WCHAR* op, const WCHAR* text);
    // "getlastmodified" "gte" the date.
    static int AddModifiedSince(ISearchTerms* terms, DATE date);
    // The classes a container of the base type holds, each "entitytype"
    // "eq" its name; none for other containers.
    static void AddEntityTypes(LONG baseType, ISearchTerms* terms);
};

// MatchItem's answer for a criteria item of another type (the gateway's
// status for a choice that does not fit).
constexpr int ItemFindOtherType = -221;

// The entity type of a built-in type number: "File" for documents, else
// the class name.
std::u16string LvEntityTypeName(LONG typeNumber);

// One of our own item objects behind an interface (not counted); NULL for
// any other object.
CItemObj* LvOwnItemOf(IUnknown* object);
// A text of an item by one of its getters; empty when it has none.
std::u16string LvItemText(CItemObj* item, HRESULT (CItemObj::*get)(BSTR*));
// A text given to an item by one of its setters; E_OUTOFMEMORY when the
// text cannot be had, else the setter's result.
HRESULT LvPutItemText(CItemObj* item, HRESULT (CItemObj::*put)(BSTR), const std::u16string& text);
// A text property of an object by name; empty when it has none.
std::u16string LvDispatchText(IDispatch* object, const WCHAR* name);
// The text of a custom property of the item; empty when it has none.
std::u16string LvCustomText(CItemObj* item, const WCHAR* name);
// A text custom property given to the item; NULL text removes it.
HRESULT LvPutCustomText(CItemObj* item, const WCHAR* name, const WCHAR* text);
// A number of an item by one of its getters; 0 when it fails (the base
// type getter answers S_FALSE for the built-in classes).
LONG LvItemNumber(CItemObj* item, HRESULT (CItemObj::*get)(LONG*));
bool LvEqualNoCase(const std::u16string& a, const std::u16string& b);

// The search request's scope, limits and term
// groups from the container and the criteria; *depth the criteria
// item's "QueryDepth".
HRESULT BuildSearchRequest(LONG* depth, CItemObj* item, const VARIANT& criteria, ISearchRequest* request);

// 0 when the candidate is the one the criteria item names (it is then
// copied into the criteria item), 1 when not, -221 for another type.
int MatchItem(IItemObj* criteria, IItemObj* candidate);

// Whether a loaded child fits the criteria item's "head*tail" title.
bool MatchItemPattern(CItemObj* criteria, CItemObj* candidate);
