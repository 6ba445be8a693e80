/*
 * Fills an about box with one or two products and shows it. The console's own name and version are
 * the starting point, and a component's version block replaces whichever parts of them can be
 * read. Name, upper version half and lower version half are replaced independently, so a component
 * with an incomplete block still gets a full entry.
 */
#include "console/programinfo.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/comerror.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include "outside.h"

#include <string>

namespace {

constexpr UINT StringProductName = 1201;

struct ProductVersion {
    std::u16string Name;
    WORD Major = 1, Minor = 5, Build = 2, Revision = 30;    // the console's own
};

ProductVersion ConsoleProduct()
{
    ProductVersion Product;
    WString Name;
    Name.LoadModuleResourceText(StringProductName);
    Product.Name = Name.GetText();
    return Product;
}

// The value of the component's version block, when it comes with the type.
bool QueryValue(IUtilityObject* Versions, BSTR Component, const WCHAR* Query, VARTYPE Type, LvVariant& Value)
{
    LvVariant Asked, Size;
    Asked.Value.vt = VT_BSTR;
    Asked.Value.bstrVal = SysAllocString(Query);
    return Asked.Value.bstrVal != NULL &&
           Versions->QueryVersionInfo(Component, Asked.Value, Size.Get(), Value.Put()) == S_OK &&
           Value.Value.vt == Type;
}

// The product name and version the component's version block holds, each
// in place of the console's where it has one.
void ReadComponentVersion(const WCHAR* Component, ProductVersion& Product)
{
    LvComPtr<IUtilityObject> Versions;
    LvBstr Path(Component);
    if (FAILED(CoCreateInstance(CLSID_UtilityObject, NULL, CLSCTX_INPROC_SERVER, IID_IUtilityObject,
                                Versions.PutVoid())) ||
        Path.Get() == NULL)
        return;
    LvVariant Value;
    if (QueryValue(Versions.Get(), Path.Get(), u"\\VarFileInfo\\Translation", VT_BSTR, Value) &&
        Value.Value.bstrVal != NULL) {
        // The translation names the string table to ask: 040904B0 leads to
        // \StringFileInfo\040904B0\ProductName. The query must be built before Value is reused for
        // the answer.
        WString Query;
        Query.Format(u"\\StringFileInfo\\%s\\ProductName", Value.Value.bstrVal);
        if (QueryValue(Versions.Get(), Path.Get(), Query.GetText(), VT_BSTR, Value) && Value.Value.bstrVal != NULL &&
            Value.Value.bstrVal[0] != 0)
            Product.Name = Value.Value.bstrVal;
    }
    if (QueryValue(Versions.Get(), Path.Get(), u"\\ProductVersionMS", VT_I4, Value)) {
        // Each half packs two numbers: 0x00010005 is major 1, minor 5.
        Product.Major = HIWORD((DWORD)Value.Value.lVal);
        Product.Minor = LOWORD((DWORD)Value.Value.lVal);
    }
    if (QueryValue(Versions.Get(), Path.Get(), u"\\ProductVersionLS", VT_I4, Value)) {
        Product.Build = HIWORD((DWORD)Value.Value.lVal);
        Product.Revision = LOWORD((DWORD)Value.Value.lVal);
    }
}

HRESULT AddProduct(IAboutBox* Box, const ProductVersion& Product)
{
    LvBstr Name(Product.Name.c_str());
    // Major and minor are packed again into one number, so 1.5 is passed as 0x00010005, while
    // build and revision go separately.
    return Box->AddProduct(Name.Get(), (LONG)((DWORD)Product.Major << 16 | Product.Minor), Product.Build,
                           Product.Revision);
}

}  // namespace

HRESULT ShowProgramInfo(ProtoFrame* Frame, const WCHAR* Component, BOOL WithConsole)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"ShowProgramInfo");
    LvComPtr<IAboutBox> Box;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_AboutBox, NULL, CLSCTX_INPROC_SERVER, IID_IAboutBox, Box.PutVoid()));
    const ProductVersion Console = ConsoleProduct();
    // Starts as a copy of the console's entry, which remains if no component is given or nothing
    // can be read from it.
    ProductVersion Shown = Console;
    if (Component != NULL)
        ReadComponentVersion(Component, Shown);
    AddProduct(Box.Get(), Shown);
    if (WithConsole)
        AddProduct(Box.Get(), Console);
    // The owner must be set before Show for the box to be modal to the main window.
    Box->SetOwner(Frame->GetWindowHandle());
    return Box->Show();
}
