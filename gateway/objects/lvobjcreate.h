// Creation of server objects: the base of every creating request (its
// texts, progress line and the new object's handle) and the CGI form that
// creates a collection.
#pragma once

#include "gateway/objects/lvobject.h"

// The low half of a creator's flags: the kind being created.
constexpr DWORD Create_Collection = 2;
// Flags 0 of a collection creation: a collection, listed as base type 2.
constexpr DWORD Create_DefaultFlags = 0x20002;

class CLvObjectCreator : public CLvObject {
public:
    CLvObjectCreator(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    ~CLvObjectCreator() override;
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    void OnTransfer(LONG total, LONG done, LONG* cancel) override;
    void OnComplete(int kind, int code) override;
    // Each text may be NULL (left as it was); FALSE without memory.
    BOOL SetProperties(const WCHAR* title, const WCHAR* summary, const WCHAR* description, const WCHAR* keywords);

    WCHAR* summary = NULL;
    WCHAR* description = NULL;
    WCHAR* keywords = NULL;

protected:
    BOOL CreatesCollection() const { return (flags & 0xFFFF) == Create_Collection; }
};

class CLvObjCollectionCreator : public CLvObjectCreator {
public:
    using CLvObjectCreator::CLvObjectCreator;
    // type 2: number is the parent collection's.
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
};
