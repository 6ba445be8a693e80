// Secrets never reach the gateway's log or dumps: every value of an
// Authorization, Proxy-Authorization, Cookie or Set-Cookie header line, every
// password= form field and the text of every password element of an XML
// body is replaced, each occurrence.
#pragma once

#include <string>

// The masking texts of header values and of password fields.
extern const char GatewaySecret_HiddenValue[];    // "[VALUE-HIDDEN-INTENTIONALLY]"
extern const char GatewaySecret_HiddenField[];    // "*******"

// The text with every secret replaced.
std::string GatewaySecret_Mask(const std::string& text);

// The first "<name" followed by ">" or a blank up to its "</name>": the
// text between (inside its CDATA section when there is one) replaced by
// "*******"; false, text unchanged, when there is no such element.
bool MaskXmlElementText(const char* name, std::string& text);
