// What the persisted request and response records keep of a message: the
// bytes of its header buffer and body store, and a body read back.
#pragma once

#include "com/com.h"

#include <string>

class CHttpMessageHeaderBuffer;
class CHttpContentData;

// The bytes a message record keeps of a header buffer (its store as it
// is) and of a body store; none without one.
HRESULT MessageRecord_HeaderBytes(CHttpMessageHeaderBuffer* header, std::string& out);
HRESULT MessageRecord_BodyBytes(CHttpContentData* body, std::string& out);
// bytes of the stream written into the body store.
HRESULT MessageRecord_ReadBody(IStream* stream, ULONG bytes, CHttpContentData* body);
