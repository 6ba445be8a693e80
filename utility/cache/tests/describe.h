// The tests' view of what the hierarchy cache gives back.
#pragma once

#include "utility/cache/itemcalls.h"

#include "support/comptr.h"

#include <string>

// " T:H" of an item, and of its attached children.
inline std::string Described(IUnknown* Object)
{
    std::string Out;
    LvComPtr<IItemObj> Item;
    LvComPtr<IEnumObj> List;
    if (Object->QueryInterface(IID_IItemObj, Item.PutVoid()) == S_OK) {
        LONG Type = 0, Handle = 0;
        Item->get_TypeNum(&Type);
        Item->get_HandleNum(&Handle);
        Out += " " + std::to_string(Type) + ":" + std::to_string(Handle);
        LvComPtr<IDispatch> Children;
        if (Item->EnumObjects(0x20000000, Children.Put()) == S_OK && Children.Get() != NULL) {
            Out += Described(Children.Get());
        }
        Item.Reset();
    } else if (Object->QueryInterface(IID_IEnumObj, List.PutVoid()) == S_OK) {
        LONG Result = 0;
        // The last item comes with a result word of 259.
        List->reset(&Result);
        while (Result == 0) {
            LvComPtr<IDispatch> Next;
            if (FAILED(List->Next(&Result, Next.Put())) || Next.Get() == NULL)
                break;
            Out += Described(Next.Get());
        }
    }
    return Out;
}

