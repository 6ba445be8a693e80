// The item's icon and icon index, from the library's icon table by its
// record.
#include "items/itemcustom.h"
#include "items/itemicons.h"
#include "items/itemobj.h"

#include "gdi/picture.h"
#include "support/records/lvxinfoprops.h"

namespace {

// Custom classes, which are shown by their base type.
constexpr LONG FirstCustomType = 33;
constexpr LONG LastCustomType = 255;

// The form of the containers' own icons; the small icon of each is the
// resource 10 below the large one.
constexpr LONG ContainerForm = 1234;

// The large icon of a container in that form; 0 for other types.
WORD ContainerFormIcon(CItemObj* item)
{
    LONG Base = 0;
    if (FAILED(item->get_BaseTypeNum(&Base)))
        return 0;
    switch (Base) {
    case 2: return 6911;
    case 5: return 6913;
    case 6: return 6914;
    case 20: return 6912;
    case 22: return 6915;
    default: return 0;
    }
}

// A custom class names its base type in the record for the icon table.
void NameBaseType(CItemObj* item)
{
    LONG Type = 0;
    item->get_TypeNum(&Type);
    if (Type < FirstCustomType || Type > LastCustomType ||
        LvxInfo_HasNamedProp(item->m_infoBlock, u"LVClient BaseType") == S_OK)
        return;
    VARIANT Base;
    Base.vt = VT_BSTR;
    Base.bstrVal = NULL;
    if (SUCCEEDED(item->get_BaseType(&Base.bstrVal)) && Base.bstrVal != NULL)
        PutCustomProp(item, 0, LvxTypeString, u"LVClient BaseType", &Base);
    VariantClear(&Base);
}

}  // namespace

HRESULT CItemObj::get_TypeIndex(LONG asOpenForm, LONG* pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = 0;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    if (asOpenForm == ContainerForm) {
        if (WORD Resource = ContainerFormIcon(this)) {
            *pVal = Resource;
            return S_OK;
        }
    }
    NameBaseType(this);
    return GetLvxItemIconIndex(m_infoBlock, asOpenForm, pVal);
}

HRESULT CItemObj::get_Icon(LONG asOpenForm, LONG asSmallForm, IDispatch** pVal)
{
    if (pVal == NULL)
        return E_POINTER;
    *pVal = NULL;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    HICON Large = NULL, Small = NULL;
    HRESULT Hr = S_OK;
    WORD Resource = asOpenForm == ContainerForm ? ContainerFormIcon(this) : 0;
    if (Resource != 0) {
        Large = LvResourceIcon(Resource, GetSystemMetrics(SM_CXICON));
        Small = LvResourceIcon((WORD)(Resource - 10), GetSystemMetrics(SM_CXSMICON));
    } else {
        NameBaseType(this);
        LONG Index = 0;
        Hr = LoadLvxItemIcon(m_infoBlock, asOpenForm, &Large, &Small, &Index);
        if (FAILED(Hr))
            return Hr;
    }
    // The picture owns the icon of the asked size; the other goes.
    HICON Wanted = asSmallForm ? Small : Large;
    HICON Other = asSmallForm ? Large : Small;
    if (Other != NULL)
        DestroyIcon(Other);
    if (Wanted == NULL)
        return E_FAIL;
    PICTDESC Picture = {};
    Picture.cbSizeofstruct = sizeof Picture;
    Picture.picType = PICTYPE_ICON;
    Picture.icon.hicon = Wanted;
    Hr = OleCreatePictureIndirect(&Picture, IID_IPictureDisp, TRUE, (void**)pVal);
    if (FAILED(Hr))
        DestroyIcon(Wanted);
    return Hr;
}
