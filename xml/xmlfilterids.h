// The XML filter's class ids and its three interface ids, for the library
// and for every caller that makes the filter by class id. The filter has no
// type library, so these are its one written copy.
#pragma once

#include "com/com.h"

inline const CLSID CLSID_CXmlFilter = {0xA0483515, 0xC250, 0x21D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
// The class of the filter's earlier version, which answers the same interface.
inline const CLSID CLSID_CXmlFilterEarlier = {0xA0483515, 0xB250, 0x21D1,
                                              {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
inline const IID IID_ILvOstraXmlEntity1 = {0xA0483515, 0xB251, 0x21D1,
                                           {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
inline const IID IID_ILvOstraXmlEntity2 = {0xA0483516, 0xB251, 0x21D1,
                                           {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
inline const IID IID_ILvOstraXmlEntity3 = {0xA0483517, 0xB251, 0x21D1,
                                           {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
