// The class of the factory tests' in-process server, which is built as
// every utility module: one class on the framework's class factory and the
// six exports.
#pragma once

#include "com/com.h"

const CLSID ClsidFactoryProbe = {0x4C7E21A0, 0x5B3D, 0x4E6F, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x01}};
const IID IidFactoryProbe = {0x4C7E21A0, 0x5B3D, 0x4E6F, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0x02}};

struct IFactoryProbe : IUnknown {
    // The server's live framework objects and LockServer locks.
    virtual LONG Objects() = 0;
    virtual LONG Locks() = 0;
};
