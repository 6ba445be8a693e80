// SSPI sessions of web users that the driver authenticates through the
// reflector.
#pragma once

class PlvSspAuthSession {};
