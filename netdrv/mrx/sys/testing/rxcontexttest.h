// A request context wired to a map session the way RDBSS hands one to the
// mini-redirector, for tests of routines that take an RX_CONTEXT.
#pragma once

#include "mapsession.h"
#include "openfile.h"

#include <string>

// A request context on a map session: its V_NET_ROOT and net root, the FCB of Path with
// its extension, the SRV_OPEN and the FOBX with its open record.
struct TestRxContext {
    explicit TestRxContext(PlvMapSession* Session, const std::u16string& Path = u"\\")
    {
        Sessions.Sessions = Session;
        NetRoot.Context = &Sessions;
        VNetRoot.pNetRoot = &NetRoot;
        VNetRoot.Context = Session;
        Fcb.pNetRoot = &NetRoot;
        Fcb.Context = &FcbExt;
        PathText = Path;
        Fcb.PrivateAlreadyPrefixedName.Buffer = PathText.data();
        Fcb.PrivateAlreadyPrefixedName.Length = Fcb.PrivateAlreadyPrefixedName.MaximumLength =
            (USHORT)(PathText.size() * sizeof(WCHAR));
        SrvOpen.pFcb = &Fcb;
        SrvOpen.pVNetRoot = &VNetRoot;
        SrvOpen.pAlreadyPrefixedName = &Fcb.PrivateAlreadyPrefixedName;
        Fobx.pSrvOpen = &SrvOpen;
        Fobx.Context = &Open;
        Rx.pFcb = &Fcb;
        Rx.pRelevantSrvOpen = &SrvOpen;
        Rx.pFobx = &Fobx;
    }
    TestRxContext(const TestRxContext&) = delete;
    TestRxContext& operator=(const TestRxContext&) = delete;

    std::u16string PathText;
    NET_ROOT NetRoot{};
    PlvNetRootContext Sessions{};
    V_NET_ROOT VNetRoot{};
    PlvFcbExtension FcbExt{};
    FCB Fcb{};
    SRV_OPEN SrvOpen{};
    PlvFobxExtension Open{};
    FOBX Fobx{};
    RX_CONTEXT Rx{};
};
