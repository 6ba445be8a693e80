// A custom property of a server map's named set, saved as the server-map
// library keeps it (a text value with its flags).
#pragma once

#include "servermap/propcollection.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <gtest/gtest.h>

inline void SaveCustomProp(IServer* Server, const WCHAR* Set, const WCHAR* Id, const WCHAR* Value, LONG Flags = 0)
{
    LvBstr Name(Set), Key(Id);
    LvComPtr<IPropCollection> Props;
    ASSERT_EQ(Server->get_CustomProps(Name.Get(), Props.Put()), S_OK);
    LvComPtr<ICustomProp> Prop;
    ASSERT_EQ(Props->Add(Key.Get(), Prop.Put()), S_OK);
    LvVariant V;
    V.Value.vt = VT_BSTR;
    V.Value.bstrVal = SysAllocString(Value);
    ASSERT_EQ(Prop->put_Value(V.Value), S_OK);
    ASSERT_EQ(Prop->put_Flags(Flags), S_OK);
    LONG Result = -1;
    ASSERT_EQ(Props->Save(&Result), S_OK);
}
