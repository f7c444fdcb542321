// Definition files: the fixed header and the object that checks and extracts one.
#pragma once

// Placeholder until the formats work lands.
class CDefFileEx {};
