// VARIANT basics and variant dates.
#include "com.h"

#include "nls/nls.h"

#include <cmath>

namespace {
// Days from 1601-01-01 to the variant epoch 1899-12-30.
int64_t EpochDays() { return Nls_DaysFromDate(1899, 12, 30); }
}

void VariantInit(VARIANTARG* pvarg)
{
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

// The variant must already hold valid contents, because vt decides which pointer is released;
// fresh memory goes through VariantInit first.
HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (pvarg == NULL)
        return E_INVALIDARG;
    VARTYPE Vt = pvarg->vt;
    // A by-reference variant points at storage owned elsewhere, so nothing is freed and just the
    // tag is reset. The test comes first because VT_BYREF can be combined with VT_ARRAY or
    // VT_BSTR.
    if (Vt & VT_BYREF) {
    } else if (Vt & VT_ARRAY) {
        HRESULT Hr = SafeArrayDestroy(pvarg->parray);
        // Returning before vt is reset leaves the variant still holding its array, so the caller
        // can try again.
        if (FAILED(Hr))
            return Hr;
    } else {
        switch (Vt) {
        case VT_BSTR:
            SysFreeString(pvarg->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (pvarg->punkVal != NULL)
                pvarg->punkVal->Release();
            break;
        default:
            break;
        }
    }
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

// The destination is cleared before the source is duplicated, so a failure after that point leaves
// it VT_EMPTY and not with its old value.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (pvargDest == NULL || pvargSrc == NULL)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    HRESULT Hr = VariantClear(pvargDest);
    if (FAILED(Hr))
        return Hr;
    // This bitwise copy shares the source's pointers; the branches below give the copy its own
    // array, string or reference. By-reference variants stay shallow.
    VARIANT Copy = *pvargSrc;
    if (!(Copy.vt & VT_BYREF)) {
        if (Copy.vt & VT_ARRAY) {
            Hr = SafeArrayCopy(pvargSrc->parray, &Copy.parray);
            if (FAILED(Hr))
                return Hr;
        } else if (Copy.vt == VT_BSTR && Copy.bstrVal != NULL) {
            // Copying by byte length keeps embedded nulls and odd-length binary strings intact.
            Copy.bstrVal = SysAllocStringByteLen((LPCSTR)pvargSrc->bstrVal, SysStringByteLen(pvargSrc->bstrVal));
            if (Copy.bstrVal == NULL)
                return E_OUTOFMEMORY;
        } else if ((Copy.vt == VT_UNKNOWN || Copy.vt == VT_DISPATCH) && Copy.punkVal != NULL) {
            Copy.punkVal->AddRef();
        }
    }
    *pvargDest = Copy;
    return S_OK;
}

INT SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DATE* pvtime)
{
    const SYSTEMTIME* St = lpSystemTime;
    // The month is checked before Nls_DaysInMonth is asked about it. wDayOfWeek and wMilliseconds
    // are ignored.
    if (St == NULL || pvtime == NULL || St->wYear < 100 || St->wYear > 9999 || St->wMonth < 1 || St->wMonth > 12 ||
        St->wDay < 1 || St->wDay > Nls_DaysInMonth(St->wYear, St->wMonth) || St->wHour > 23 || St->wMinute > 59 ||
        St->wSecond > 59)
        return FALSE;
    double Days = (double)(Nls_DaysFromDate(St->wYear, St->wMonth, St->wDay) - EpochDays());
    // 06:00 is 0.25, so 1899-12-31 06:00 gives 1.25 and 1899-12-29 06:00 gives -1.25.
    double Fraction = (St->wHour * 3600.0 + St->wMinute * 60.0 + St->wSecond) / 86400.0;
    // Before the epoch the day counts back but the time of day still forward.
    *pvtime = Days >= 0 ? Days + Fraction : Days - Fraction;
    return TRUE;
}

INT VariantTimeToSystemTime(DATE vtime, LPSYSTEMTIME lpSystemTime)
{
    if (lpSystemTime == NULL || !std::isfinite(vtime) || vtime < -657434.0 || vtime >= 2958466.0)
        return FALSE;
    double Whole = std::trunc(vtime);
    // The fraction counts forward on both sides of the epoch: -1.25 splits into day -1 and 0.25,
    // which is 06:00 on 1899-12-29.
    double Fraction = std::fabs(vtime - Whole);
    int64_t Days = (int64_t)Whole;
    int64_t Seconds = (int64_t)std::llround(Fraction * 86400.0);
    if (Seconds >= 86400) {
        Seconds -= 86400;
        Days += vtime >= 0 ? 1 : -1;
    }
    int64_t Year;
    unsigned Month, Day;
    int64_t Absolute = Days + EpochDays();
    Nls_DateFromDays(Absolute, &Year, &Month, &Day);
    // Rounding can pass the upper limit tested above: 2958465.999999 rounds up to 10000-01-01 and
    // is refused here.
    if (Year < 100 || Year > 9999)
        return FALSE;
    lpSystemTime->wYear = (WORD)Year;
    lpSystemTime->wMonth = (WORD)Month;
    lpSystemTime->wDay = (WORD)Day;
    // Day 0 gives 1, Monday in SYSTEMTIME's numbering. Dates before 1601 make the first remainder
    // negative, hence the added 7: day -1 gives 0, Sunday.
    lpSystemTime->wDayOfWeek = (WORD)(((Absolute + 1) % 7 + 7) % 7);    // 1601-01-01 was a Monday
    lpSystemTime->wHour = (WORD)(Seconds / 3600);
    lpSystemTime->wMinute = (WORD)(Seconds / 60 % 60);
    lpSystemTime->wSecond = (WORD)(Seconds % 60);
    lpSystemTime->wMilliseconds = 0;
    return TRUE;
}
