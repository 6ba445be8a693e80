// The web check-in forms, delivered as the cabinet CheckinForms.cab in the
// client's data folder: "-unpackforms" unpacks them into Scripts\Forms
// there with the system's cabinet tool and records what was done under the
// product key's "Install"; "-removeforms" removes them and the record.
// Both log through the frame (DRVUILOG_PROGRAM) and answer the exit code.
#pragma once

#include "console/driveframe.h"

// 0 unpacked, 1 already installed from this cabinet, else an HRESULT.
HRESULT UnpackForms(ProtoFrame* frame);
// 0 removed, 1 nothing to remove, else an HRESULT.
HRESULT RemoveForms(ProtoFrame* frame);
