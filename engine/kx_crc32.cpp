// Table-driven CRC-32 (IEEE 802.3, reflected) with raw-register and standard forms.
#include "engine/kx_crc32.h"

// TODO(foundation): the CRC-32 class.
