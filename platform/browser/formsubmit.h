// What a form sends, as HTML gives it: the successful controls in tree
// order (named, enabled; check boxes and radio buttons only when checked,
// "on" without a value; every selected option of a select, the first when
// a single-choice list has none selected; the pressed submit button
// alone), line breaks as CRLF, text UTF-8, encoded as the form's enctype
// says (application/x-www-form-urlencoded, multipart/form-data with each
// file field's file, or text/plain) and sent by its method (GET puts the
// fields in the action's query).
#pragma once

#include "dom.h"

struct FormSubmission {
    std::u16string Url;
    std::string Method;     // "GET" or "POST"
    std::string Headers;    // the Content-Type line of a POST
    std::string Body;
};

// Submitter is the submit button pressed, NULL for the form's submit().
// A file field names a Windows path that the calling user may read; one
// that cannot be read is sent empty.
HRESULT FormSubmit_Build(xmlNodePtr Form, xmlNodePtr Submitter, const std::u16string& PageUrl,
                         FormSubmission& Out);

// A control's current value as the form sends it (text area and select
// included), line breaks not yet made CRLF.
std::string FormSubmit_Value(xmlNodePtr Control);
