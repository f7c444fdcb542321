// Binding of the download library (inetfetch.so) and its factory pair.
#pragma once

// Placeholder until the download orchestration lands.
class CInetFetchLib {};
