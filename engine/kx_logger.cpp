// Per-call log writer of the update and download libraries.
#include "engine/kx_logger.h"

// TODO(foundation): the writer itself.
