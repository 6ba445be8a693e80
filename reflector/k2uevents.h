// The event dispatcher's vocabulary: the kinds HandleEvent takes, where an
// event keeps its path, and the walks over the host's lists that the
// dispatcher, the progress dialogs and the deferred check-ins share.
#pragma once

#include "support/objlist.h"

#include "netdrv/mrx/inc/plvmrxio.h"

// HandleEvent's kinds.
enum k2uEventKind : ULONG {
    K2UEVT_SAVEDANDCLOSED = 3,
    K2UEVT_SAVED = 4,
    K2UEVT_CHECKEDOUT = 5,
    K2UEVT_EDITORACTIVE = 6,
    K2UEVT_CHECKINFAILED = 9,
    K2UEVT_CHECKINQUEUED = 10,
    K2UEVT_DELETEFAILED = 11,
    K2UEVT_SMCREDEXPIRED = 15,
    K2UEVT_AUTOLOGOUT = 16,
    K2UEVT_PASSWORDEXPIRED = 17,
    K2UEVT_AUTORELOGIN = 18,
    K2UEVT_UPLOADINPROGRESS = 19,
    K2UEVT_OFFLINEMOVED = 20,
    K2UEVT_OFFLINEDELETED = 21,
    K2UEVT_NETWORKOPERATION = 30,
    K2UEVT_UPLOADFAILED = 31,
    K2UEVT_LOCKFAILED = 32,
    K2UEVT_PASSWORDCHANGED = 33,
    K2UEVT_PROXYCONFIG = 34,
    K2UEVT_DIRQUERYFAILED = 35,
    K2UEVT_RENAMEFAILED = 36,
    K2UEVT_FILECACHING = 37,
    K2UEVT_CACHINGSTATUS = 38,
    K2UEVT_FOLDERREFRESH = 39,
    K2UEVT_PRIVATEKEYMISSING = 40,
    K2UEVT_CERTNOTCACHED = 41,
    K2UEVT_STREAMSTARTED = 51,
    K2UEVT_STREAMSTOPPED = 52,
};

// Bits of an event's change code (its Kind field) that the dispatcher reads.
constexpr ULONG K2UEVT_CODE_REPORT = 0x400;           // hand the event itself to the driver
constexpr ULONG K2UEVT_CODE_CHECKIN_ALERT = 0x2000000; // a failed check-in that may offer the rescue copy
constexpr ULONG K2UEVT_CODE_NO_PROGRAM = 0x4000000;   // set when the editing program is not known
// The flag word of an event: the high half of its value at 80.
constexpr ULONG K2UEVT_FLAG_NO_ALERT_THREAD = 0x1;

// The path behind the event's head (UTF-16, NUL-terminated by whoever
// built the event).
inline const WCHAR* k2uEventPath(const PlvK2UEvent* event)
{
    return (const WCHAR*)((const UCHAR*)event + PLV_K2U_EVENT_HEAD);
}
// The event's flag word (byte 84).
inline ULONG k2uEventFlags(const PlvK2UEvent* event) { return (ULONG)(event->Value4 >> 32); }

// Characters of a text up to its NUL, at most Limit.
inline size_t k2uTextLength(const WCHAR* text, size_t limit)
{
    size_t n = 0;
    while (n < limit && text[n] != 0)
        n++;
    return n;
}
// The part after the last backslash (the whole text without one).
const WCHAR* k2uLastComponent(const WCHAR* path);

// Calls f for each element of the list, in slot order.
template <class T, class F> void k2uForEach(const CppObjListSimple<T>& list, F f)
{
    for (int i = 0; i < list.GetCapacity(); i++) {
        T* Element = NULL;
        if (list.GetAt(i, &Element) == S_OK)
            f(Element);
    }
}

// Moves every element for which take answers true from list to taken (in
// order) and closes the gaps the others leave. An element no list has room
// for is deleted.
template <class T, class F> void k2uTakeOut(CppObjList<T>& list, CppObjListSimple<T>& taken, F take)
{
    CppObjList<T> All;
    list.MoveTo(All);
    k2uForEach(All, [&](T* Element) {
        if (FAILED(take(Element) ? taken.Add(Element) : list.Add(Element)))
            delete Element;
    });
    All.RemoveAll();
}
