// The mail properties of an item object that an upload takes over: the
// link type the form carries and the attachment kind, kept by the item
// library as the attribute "LVXAttrib MailAttachType" and reached by
// member name.
#pragma once

#include "com/com.h"

class CLvObjFileUploaderEx;

namespace MailItemProps {

// The item's "LVLinkType", when a text, as the uploader's link target.
void GetLinkType(IDispatch* item, CLvObjFileUploaderEx* uploader);
// The attachment kind: a number as it is, the texts "attachment" 1,
// "nativemessage" 2, "mailmessage" 3 (any case); any other text or a
// failing read 0.
DWORD GetAttachType(IDispatch* item);
HRESULT SetAttachType(IDispatch* item, DWORD kind);
// The uploader's attachment kind from the item.
void ApplyAttachType(IDispatch* item, CLvObjFileUploaderEx* uploader);

}  // namespace MailItemProps
