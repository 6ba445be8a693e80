// COM errors as C++ exceptions. Code deep inside a COM method raises the
// HRESULT it cannot recover from with ThrowComError; the method's body runs
// under ComError_Guard, which answers the raised HRESULT to the COM caller,
// so no exception ever crosses an interface.
#pragma once

#include "com/com.h"

#include <new>

class LvComError {
public:
    explicit LvComError(HRESULT hr) : Hr(hr) {}
    HRESULT Hr;
};

// Raises the HRESULT (a success code as E_UNEXPECTED: a raised error is
// never success).
[[noreturn]] void ThrowComError(HRESULT hr);

// The body's HRESULT, or the one raised inside it; a failed allocation
// of the C++ heap answers E_OUTOFMEMORY and anything else E_UNEXPECTED.
template <typename Body> HRESULT ComError_Guard(Body&& body) noexcept
{
    try {
        return body();
    } catch (const LvComError& Error) {
        return Error.Hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
