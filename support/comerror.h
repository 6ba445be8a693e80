// COM errors as C++ exceptions. Code deep inside a COM method raises the
// HRESULT it cannot recover from with ThrowComError; the method's body runs
// under ComError_Guard, which answers the raised HRESULT to the COM caller,
// so no exception ever crosses an interface.
//
// Code that passes failures on does so through the macros below rather
// than a hand-written FAILED() test per call.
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

// Writes one debug line naming the failed expression, where it stands and
// its HRESULT; answers hr.
HRESULT ComError_Log(HRESULT hr, const char* file, int line, const char* expression) noexcept;

// Returns the expression's HRESULT from the calling function when it failed.
#define LV_RETURN_IF_FAILED(expression)                                                                               \
    do {                                                                                                               \
        HRESULT LvHrOfCall_ = (expression);                                                                            \
        if (FAILED(LvHrOfCall_))                                                                                       \
            return LvHrOfCall_;                                                                                        \
    } while (0)
// Returns hr when the condition holds.
#define LV_RETURN_HR_IF(hr, condition)                                                                                 \
    do {                                                                                                               \
        if (condition)                                                                                                 \
            return (hr);                                                                                               \
    } while (0)
#define LV_RETURN_HR_IF_NULL(hr, pointer) LV_RETURN_HR_IF(hr, (pointer) == NULL)
// The expression's HRESULT, with a debug line when it failed: for a step
// whose failure the caller goes past.
#define LV_LOG_IF_FAILED(expression)                                                                                   \
    ([&]() -> HRESULT {                                                                                                \
        HRESULT LvHrOfCall_ = (expression);                                                                            \
        return FAILED(LvHrOfCall_) ? ComError_Log(LvHrOfCall_, __FILE__, __LINE__, #expression) : LvHrOfCall_;         \
    }())

// The guard of an out-parameter at a method's entry: E_POINTER without
// one, else S_OK with *out emptied (NULL, 0, VT_EMPTY), so that no failure
// path leaves the caller a stale value.
template <typename T> HRESULT Lv_OutParam(T* out) noexcept
{
    if (out == NULL)
        return E_POINTER;
    *out = T{};
    return S_OK;
}
