// Library-loading helpers (dlopen with immediate binding) of the update and the service library.
#pragma once

void* KXLoadLibrary(const char* path);
void* KXGetProcAddress(void* handle, const char* name);
void KXFreeLibrary(void* handle);
