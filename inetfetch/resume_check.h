// The proof that bytes kept from an earlier download of a file still match the server's
// file and the local copy: the recorded check blocks, read from both sides.
#pragma once

#include "inetfetch/open_download.h"

namespace inetfetch {

// False with code 101 when the recorded bytes cannot be used (start again from byte 0);
// false with code 0 on a network or folder failure.
bool CheckDefFileConsistency(tagINETFILE_HANDLE* file, unsigned currentServerSize,
                             const tagKXMETADATA_RECORDLIST* record, unsigned* code);

}  // namespace inetfetch
