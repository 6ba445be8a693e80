// Upload and creation requests built from item objects of the item
// library: a document's file, a replica of a document on another server,
// several items into a container, a mail message with its attachments, a
// document with its renditions, and the creation of a container, user or
// group. Each builder fills the item's
// default properties when the settings ask for it, gives it a title when it
// has none, collects its upload properties, builds and starts the request
// and hands it out running.
//
// Every builder answers LVOSTR_INPROG (1) with the running request in *out,
// the request's own code when it did not start (the request is deleted
// then), LVOSTR_E_PROPSNOTFOUND when the default properties could not be
// loaded, LVOSTR_E_PARSEDATA when the upload properties could not be
// collected, or LVOSTR_E_BADPARAM for unusable input. *error, where given,
// receives the item library's or the property collection's result.
#pragma once

#include "gateway/base/advisesink.h"
#include "gateway/objects/lvobject.h"

#include "com/com.h"

class CGatewaySettings;
class LvxPropertySet;

// What the calling handler or task lends a builder.
struct ItemRequestContext {
    CLVAccessData* accessData;
    CAdviseSink* owner;
    CGatewaySettings* settings;
    // Where the caller keeps its running request, or NULL: the request is
    // put there before it is sent (its completion may come while it is
    // sent) and taken out again when it does not start.
    CLvObject** active = NULL;
};

// The item's class defaults when the settings' LoadDefaultProps is on; the
// item's own id masks then join *core and *extra. 0, or the item's refusal
// (the call's failure as LVOSTR_E_FAIL); 0 when the setting is off.
int ItemUpload_LoadDefaults(IDispatch* item, CGatewaySettings* settings, DWORD* core, DWORD* extra);

// One file as a new document (objectClass 3 into a collection) or a new
// version (objectClass 4 onto a document) of target (type, number); an
// empty title becomes the item's Name or the file path's last part.
int CreateItemUploader(const ItemRequestContext& context, IDispatch* item, const WCHAR* filePath,
                       const WCHAR* targetUrl, int targetType, int targetNumber, int baseType, int objectClass,
                       DWORD core, DWORD extra, BOOL noStatus, CLvObject** out, int* error);

// The file as a new version of the document the item names (TypeNum,
// HandleNum), with the item's comment, title and file name.
int CreateItemReplicaUploader(const ItemRequestContext& context, IDispatch* item, const WCHAR* filePath,
                              const WCHAR* targetUrl, CLvObject** out);

// The XML creator of the item's base type below the item's parent: MKCOL
// of a collection, MKRES of a calendar, bulletin board or any other
// entity, MKUSR of a user, MKGRP of a group. Documents are refused.
int CreateContainerCreator(const ItemRequestContext& context, IDispatch* item, DWORD core, DWORD extra,
                           const WCHAR* targetUrl, CLvObject** out, int* error);

// The items of list (IEnumObj) as one bulk upload into the container item
// (which must have a handle), stream contents written below folderPath.
int CreateBulkItemUploader(const ItemRequestContext& context, IDispatch* container, IDispatch* list,
                           const WCHAR* targetUrl, const WCHAR* folderPath, int itemType, CLvObject** out,
                           int* error);

// A mail message not yet on the server with the attachments of list
// (IEnumObj, or NULL) as one bulk upload; the message file at filePath is
// its body. With update (taken over, may be empty) the stored message's
// properties are set afterwards by the request's PROPPATCH.
int CreateMailMessageUploader(const ItemRequestContext& context, IDispatch* mail, IDispatch* list, DWORD core,
                              DWORD extra, const WCHAR* targetUrl, int targetType, int targetNumber, int baseType,
                              int objectClass, const WCHAR* filePath, LvxPropertySet* update, CLvObject** out,
                              int* error);

// A document with the renditions of list (IEnumObj) in one request; with a
// main file path that file leads the renditions.
int CreateRenditionUploader(const ItemRequestContext& context, IDispatch* item, IDispatch* list,
                            const WCHAR* mainPath, DWORD core, DWORD extra, const WCHAR* targetUrl, int targetType,
                            int targetNumber, int baseType, int objectClass, BOOL noStatus, CLvObject** out,
                            int* error);
