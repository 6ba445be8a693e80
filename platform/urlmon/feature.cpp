/*
 * Keeps one process-wide on/off switch per internet feature: the setter stores an atomic flag, the
 * query reads it back, and both refuse an unknown feature or another scope with E_INVALIDARG.
 */
#include "urlmon.h"

#include "nt/nttest.h"

#include <atomic>

namespace {

std::atomic<bool> Enabled[FEATURE_ENTRY_COUNT];

void ResetFeatures()
{
    for (std::atomic<bool>& On : Enabled)
        On = false;
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetFeatures), true);

bool Known(INTERNETFEATURELIST FeatureEntry)
{
    // The value indexes Enabled, so FEATURE_ENTRY_COUNT itself is already out of range.
    return (int)FeatureEntry >= 0 && (int)FeatureEntry < FEATURE_ENTRY_COUNT;
}

}  // namespace

HRESULT CoInternetSetFeatureEnabled(INTERNETFEATURELIST FeatureEntry, DWORD dwFlags, BOOL fEnable)
{
    if (!Known(FeatureEntry) || dwFlags != SET_FEATURE_ON_PROCESS)
        return E_INVALIDARG;
    Enabled[FeatureEntry] = fEnable != FALSE;
    return S_OK;
}

HRESULT CoInternetIsFeatureEnabled(INTERNETFEATURELIST FeatureEntry, DWORD dwFlags)
{
    if (!Known(FeatureEntry) || dwFlags != GET_FEATURE_FROM_PROCESS)
        return E_INVALIDARG;
    return Enabled[FeatureEntry] ? S_OK : S_FALSE;
}
