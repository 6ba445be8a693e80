// A name-conflict resolver that decides as a user who replaces what has
// the same name: the listed object of the local item's name and kind is
// replaced (a document gets a new version, a collection is entered);
// names in Skipped are skipped. It writes down each name it was asked of
// and lets the test act at each question.
#pragma once

#include "resolverstub.h"

#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvobjupload.h"

#include "gateway/base/gatewaytext.h"

#include "support/bstring.h"
#include "support/dispatchroot.h"
#include "support/fileutil.h"

#include "itemcat.h"
#include "lvgateway.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

class SameNameResolver : public ResolverStub {
public:
    HRESULT ResolveRemoteName(BSTR path, LONG type, IDispatch* list, LONG, LONG, LONG, LONG,
                              NAMECONFRES* result) override
    {
        const WCHAR* Name = Path_FileName(path);
        Asked.push_back(Name);
        if (OnAsk)
            OnAsk(path);
        Replaced.clear();
        *result = NAMECONFRES_NONE;
        LvComPtr<IEnumObj> Items;
        if (ThroughItemObj && SUCCEEDED(list->QueryInterface(IID_IEnumObj, Items.PutVoid())))
            FindDirectly(Items.Get(), type, Name);
        else
            ItemLibrary_ForEachItem(list, [&](IDispatch* item) {
                WString Title = ItemLibrary_GetText(item, u"Title");
                LONG Kind = ItemLibrary_GetLong(item, u"TypeNum");
                if (Kind == type && _wcsicmp(WString_Text(Title), Name) == 0)
                    Replaced = LVHandleHttpText(Kind, ItemLibrary_GetLong(item, u"HandleNum")).GetText();
                return Replaced.empty() ? S_OK : E_ABORT;
            });
        if (std::find(Skipped.begin(), Skipped.end(), std::u16string(Name)) != Skipped.end())
            *result = NAMECONFRES_SKIP;
        else if (!Replaced.empty())
            *result = NAMECONFRES_REPLACE;
        return S_OK;
    }
    HRESULT get_ReplacedItemHandle(BSTR* value) override
    {
        *value = SysAllocString(Replaced.c_str());
        return S_OK;
    }
    HRESULT get_VersionComment(BSTR* value) override
    {
        *value = SysAllocString(u"changed locally");
        return S_OK;
    }
    HRESULT get_ErrorDisplayType(LVX_ERRDISP* value) override
    {
        *value = ERRDISP_NONE;
        return S_OK;
    }

    // The list walked through its own interface and each item through
    // IItemObj, as a compiled caller does, instead of by name.
    void FindDirectly(IEnumObj* items, LONG type, const WCHAR* name)
    {
        LONG End = 0;
        if (FAILED(items->reset(&End)))
            return;
        for (End = 0; End == 0 && Replaced.empty();) {
            LvComPtr<IDispatch> Item;
            LvComPtr<IItemObj> Direct;
            if (FAILED(items->Next(&End, Item.Put())) || !Item ||
                FAILED(Item->QueryInterface(IID_IItemObj, Direct.PutVoid())))
                return;
            LONG Kind = 0, Number = 0;
            LvBstr Title;
            if (SUCCEEDED(Direct->get_TypeNum(&Kind)) && Kind == type && SUCCEEDED(Direct->get_Title(Title.Put())) &&
                _wcsicmp(Title.Get() != NULL ? Title.Get() : u"", name) == 0 && SUCCEEDED(Direct->get_HandleNum(&Number)))
                Replaced = LVHandleHttpText(Kind, Number).GetText();
        }
    }

    std::u16string Replaced;
    std::vector<std::u16string> Skipped, Asked;
    // The list and its items read through their own interfaces; only for
    // the real item library (the tests' item double answers IItemObj with
    // its IDispatch).
    bool ThroughItemObj = false;
    // Runs with each local path asked of, before the decision.
    std::function<void(const WCHAR*)> OnAsk;
};

