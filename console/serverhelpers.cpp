/*
 * Reads values from an IServer and hands them back as plain C types. The helpers do not call one
 * another and keep no state, so they can be used in any order. GetServerFullName is the one that
 * touches the server's options: it sets one for the length of a single read and then puts the old
 * value back.
 */
#include "console/serverhelpers.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"

#include <cstring>

namespace {
constexpr LONG OptionNameIsServerName = 0x800000;
constexpr LONG ConnectionParamFull = 31;
constexpr int FolderClassNone = 1;
constexpr int FirstCustomClass = ItemClassCustomBase + 1;
constexpr int LastCustomClass = 0xFF;
constexpr int BaseTypeUnmapped = 16;
}

ULONG GetServerInstanceId(IServer* server)
{
    LONG Id = 0;
    if (server == NULL || FAILED(server->get_InstanceId(&Id)))
        return 0;
    return (ULONG)Id;
}

int GetServerFolderClass(IServer* server)
{
    SHORT Type = 0;
    if (server != NULL)
        server->get_FolderType(&Type);
    if (Type == 0)
        return FolderClassNone;
    if (Type < FirstCustomClass || Type > LastCustomClass)
        return Type;
    // Class 40, say, gets a handle built with ItemNoId, and the class name taken from that handle
    // leads to the base type. With no name, base 0 or base 16, the result is 40 itself.
    LVXITEM_NumericHandleOfCustomClass Handle(Type, ItemNoId);
    const WCHAR* Name = Handle.GetClassName();
    int Base = Name[0] != 0 ? LVXITEM_StringHandleOfCustomClass(Name).GetBaseType() : 0;
    return Base != 0 && Base != BaseTypeUnmapped ? Base : Type;
}

ULONG GetServerConnectionParam31(IServer* server)
{
    LONG Value = 0;
    server->get_ConnectionParam(ConnectionParamFull, &Value);
    return (ULONG)Value;
}

WCHAR* GetServerFullName(IServer* server)
{
    if (server == NULL)
        return NULL;
    LONG Options = 0;
    server->get_Options(&Options);
    // The option is on just around get_Name; the saved value goes back below, so later reads of
    // the name are not changed by this one.
    server->put_Options(Options | OptionNameIsServerName);
    LvBstr Name;
    server->get_Name(Name.Put());
    server->put_Options(Options);
    const WCHAR* Text = Name.Get() != NULL ? Name.Get() : u"";
    size_t Bytes = (wcslen(Text) + 1) * sizeof(WCHAR);
    WCHAR* Out = (WCHAR*)malloc(Bytes);
    if (Out != NULL)
        memcpy(Out, Text, Bytes);
    return Out;
}

int HasPasswordExpiration(IServer* server)
{
    if (server == NULL)
        return 0;
    LvBstr Collection(u"UserInfo"), Id(u"passwordExpiration");
    LvComPtr<IPropCollection> Props;
    LONG Result = 0;
    LvComPtr<ICustomProp> Item;
    // Each step needs the one before it, and a failure at any of them counts as no date.
    if (FAILED(server->get_CustomProps(Collection.Get(), Props.Put())) || !Props ||
        FAILED(Props->Load(&Result)) || FAILED(Props->Find(Id.Get(), Item.Put())) || !Item)
        return 0;
    // The typed value is the item's "VarValue", asked for by name: its
    // member id belongs to the server-map library.
    LPOLESTR Name = (LPOLESTR)u"VarValue";
    DISPID Member = 0;
    if (FAILED(Item->GetIDsOfNames(IID_NULL, &Name, 1, LOCALE_USER_DEFAULT, &Member)))
        return 0;
    DISPPARAMS None = {};
    VARIANT Value;
    VariantInit(&Value);
    HRESULT Hr = Item->Invoke(Member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &None, &Value, NULL, NULL);
    // The type must be tested before VariantClear, which resets it.
    int Dated = SUCCEEDED(Hr) && Value.vt == VT_DATE;
    VariantClear(&Value);
    return Dated;
}
