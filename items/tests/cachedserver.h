// A Server object of the hierarchy cache's key numbers, read by name.
#pragma once

#include "items/itemobj.h"

#include "support/tests/nameddispatch.h"

#include <map>

class CachedServer : public NamedDispatch<IID_IServer> {
public:
    // The base is constructed before m_numbers, so NamesOf still reads the full map before it is
    // moved from.
    explicit CachedServer(std::map<std::u16string, LONG> numbers)
        : NamedDispatch(NamesOf(numbers)), m_numbers(std::move(numbers))
    {
    }

protected:
    HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS&, VARIANT* result) override
    {
        // Only a property read with a place for its result is answered; puts and plain method
        // calls are refused.
        if ((flags & DISPATCH_PROPERTYGET) == 0 || result == NULL)
            return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_I4;
        // Operator [] would add a missing name with the value 0.
        result->lVal = m_numbers[name];
        return S_OK;
    }

private:
    static std::vector<std::u16string> NamesOf(const std::map<std::u16string, LONG>& numbers)
    {
        std::vector<std::u16string> Names;
        for (const auto& N : numbers)
            Names.push_back(N.first);
        return Names;
    }
    std::map<std::u16string, LONG> m_numbers;
};
