// Bindings of the outside archive, incremental and merge libraries.
#pragma once

// Placeholder until the formats work lands.
class CArchiveLib {};
