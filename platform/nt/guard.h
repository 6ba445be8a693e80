// Inside the stand-in: the boundary between an entry point and the C++
// library the stand-in uses underneath. Driver code is built without
// exceptions, so none may leave an entry point: where a container or string
// cannot get memory, the call fails as it would on an exhausted pool.
#pragma once

#include "ntstatus.h"

#include <exception>

template <typename Work> NTSTATUS NtPlatform_Guard(Work&& Body) noexcept
{
    try {
        return Body();
    } catch (const std::exception&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
}
