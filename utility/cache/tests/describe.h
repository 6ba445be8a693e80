// The tests' view of what the hierarchy cache gives back.
#pragma once

#include "utility/cache/itemobj.h"

#include <string>

// " T:H" of an item, and of its attached children.
inline std::string Described(IUnknown* Object)
{
    std::string Out;
    IItemObj* Item = NULL;
    IEnumObj* List = NULL;
    if (Object->QueryInterface(IID_IItemObj, (void**)&Item) == S_OK) {
        LONG Type = 0, Handle = 0;
        Item->get_TypeNum(&Type);
        Item->get_HandleNum(&Handle);
        Out += " " + std::to_string(Type) + ":" + std::to_string(Handle);
        IDispatch* Children = NULL;
        if (Item->EnumObjects(0x20000000, &Children) == S_OK && Children != NULL) {
            Out += Described(Children);
            Children->Release();
        }
        Item->Release();
    } else if (Object->QueryInterface(IID_IEnumObj, (void**)&List) == S_OK) {
        LONG Result = 0;
        // The last item comes with a result word of 259.
        List->reset(&Result);
        while (Result == 0) {
            IDispatch* Next = NULL;
            if (FAILED(List->Next(&Result, &Next)) || Next == NULL)
                break;
            Out += Described(Next);
            Next->Release();
        }
        List->Release();
    }
    return Out;
}

