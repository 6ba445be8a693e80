// The outside picture object (its class and interface in
// outside/outside.idl): the modes it reads a file in.
#pragma once

#include "com/com.h"
#include "outside.h"

// How a file is read: a picture of an address, a thumbnail.
constexpr LONG ImageObjectPicture = 1;
constexpr LONG ImageObjectThumbnail = 4;
