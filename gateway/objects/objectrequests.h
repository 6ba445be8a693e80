// The requests that copy, delete and move one server object: the CGI form
// commands (ApplyLocation, ApplyDelete, ApplyDeleteAll) and the XML
// interface's COPY, Delete and MOVE, whose parents travel in headers.
// Copy and delete keep their destination (the delete: the one parent the
// object is taken from) in the base's destination.
#pragma once

#include "gateway/objects/lvobject.h"

class CLvObjectCopier : public CLvObject {
public:
    CLvObjectCopier(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    // A reply that does not confirm the copy: 17/20009.
    void OnComplete(int kind, int code) override;
};

class CLvXmlCopier : public CLvObjectCopier {
public:
    using CLvObjectCopier::CLvObjectCopier;
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
};

class CLvObjectTrasher : public CLvObject {
public:
    CLvObjectTrasher(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    // A reply that does not confirm the delete: 17/20008.
    void OnComplete(int kind, int code) override;
};

class CLvXmlTrasher : public CLvObjectTrasher {
public:
    using CLvObjectTrasher::CLvObjectTrasher;
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
};

class CLvObjectMover : public CLvObject {
public:
    CLvObjectMover(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings);
    void SetMoveTarget(int destType, int destNumber, int oldParentType, int oldParentNumber);
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    // A reply that does not confirm the move: 17/20009.
    void OnComplete(int kind, int code) override;

    int destNumber = 0;
    int oldParentNumber = 0;
    int destType = 0;
    int oldParentType = 0;
};

class CLvXmlMover : public CLvObjectMover {
public:
    using CLvObjectMover::CLvObjectMover;
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
};
