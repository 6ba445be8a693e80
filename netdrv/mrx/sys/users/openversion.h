// The version of a server document that an open reads: the first version
// it meets, in a server reply's ETag or on a cached block, is its own from
// then on, so that its reads never mix the bytes of two versions.
#pragma once

#include "nt/nt.h"

#include "versiontag.h"

struct PlvDeviceState;
struct PlvFobxExtension;

// TRUE when Tag (Length bytes) names the open's version, or the open had
// none and Tag becomes it (one too long for the open is not kept); an empty
// tag names no version and passes. FALSE, logged, for another version.
// Takes PlvGlobalLock: reads of one open run side by side.
BOOLEAN PlvOpen_TakeVersion(PlvDeviceState* State, PlvFobxExtension* Open, PCSTR Tag, ULONG Length);
// Copies the open's version into a slot of PLV_OPEN_ETAG_BYTES, empty when
// it read none yet. Takes PlvGlobalLock, under which the version is taken.
void PlvOpen_CopyVersion(PlvDeviceState* State, const PlvFobxExtension* Open, PCHAR Slot);
