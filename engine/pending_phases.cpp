// Placeholders of the operations and phases that later work implements; each is
// removed from here when its real definition lands. Every one fails with 1002.
#include "engine/updtengine.h"

// Placeholder: fails until the extraction lands.
bool CKXUpdtengine::ProcessDefinitionFiles(uint32_t* err)
{
    SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
    return false;
}

// Placeholder: fails until the apply phases land.
bool CKXUpdtengine::PerformPreCheckOperations(UpdateProcessCallback, void*, uint32_t* err)
{
    SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
    return false;
}

// Placeholder: fails until the apply phases land.
bool CKXUpdtengine::PerformBeforeUpdateOperations(UpdateProcessCallback, void*, uint32_t* err)
{
    SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
    return false;
}

// Placeholder: fails until the apply phases land.
bool CKXUpdtengine::PerformApplyUpdateOperations(UpdateProcessCallback, void*, uint32_t* err)
{
    SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
    return false;
}

// Placeholder: does nothing until the apply phases land.
void CKXUpdtengine::PerformAfterUpdateOperations(UpdateProcessCallback, void*) {}

// Placeholder: does nothing until the apply phases land.
void CKXUpdtengine::PerformCleanupOperations() {}

// Placeholder: does nothing until the apply phases land.
void CKXUpdtengine::PerformFinalNotificationOperations(UpdateProcessCallback, void*) {}
