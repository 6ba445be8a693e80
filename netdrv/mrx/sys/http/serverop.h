// The context of one server command. The record grows with the server
// commands; so far it carries what a file upload reads.
#pragma once

#include "nt/nt.h"
#include "buffers.h"

struct UPLOADTHREADPARAMS;

constexpr ULONG SERVEROP_TARGET_BYTES = 88;

struct PlvServerOp {
    // The object the command acts on (object handle, name or "Server"),
    // UTF-8, NUL-terminated.
    CHAR Target[SERVEROP_TARGET_BYTES];
    // NameValue records sent as properties; freed with the operation.
    PtrVector PropertyList;
    // Upload: the bytes to send; -1 takes the size of the local file.
    ULONGLONG UploadSize;
    // Upload: 0 creates a new document, -1 sends a new version of an existing one.
    LONG VersionMode;
    // Download, delete and upload commands keep a value of their own in the
    // room of the two words; for an upload it is the wide path of the local
    // file the body is read from.
    union {
        struct {
            ULONG RequestBits;
            ULONG QueryFlags;
        };
        PCWSTR SourceText;
    };
    // Upload: the file name (UTF-8).
    PCSTR NamePattern;
    // The sequential-upload job that produces the file content, or NULL.
    UPLOADTHREADPARAMS* UploadJob;
};
