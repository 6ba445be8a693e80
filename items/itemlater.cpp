// The members of the item object that are not built yet: each answers
// E_NOTIMPL. A member moves out of this file into the file of its concern
// when it is built.
#include "itemobj.h"

HRESULT CItemObj::get_AlternateRendition(IDispatch** pVal) { return E_NOTIMPL; }
HRESULT CItemObj::put_AlternateRendition(IDispatch* newVal) { return E_NOTIMPL; }
HRESULT CItemObj::get_PreferredRendition(IDispatch** pVal) { return E_NOTIMPL; }
HRESULT CItemObj::put_PreferredRendition(IDispatch* newVal) { return E_NOTIMPL; }
HRESULT CItemObj::LVRemoveProps(VARIANT Names, VARIANT Values, LONG Flags, LONG* Result) { return E_NOTIMPL; }

