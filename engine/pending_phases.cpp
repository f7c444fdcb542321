// Placeholders of the operations and phases that later work implements; each is
// removed from here when its real definition lands. Every one fails with 1002.
#include "engine/updtengine.h"

// Placeholder: checks its arguments, then fails until the engine initialisation lands.
bool CKXUpdtengine::InitUpdateOverHttp(const std::string& productPath,
                                       const std::list<std::string>& urls, uint32_t* err,
                                       UpdateProgressCallback, void*)
{
    bool valid = !productPath.empty() && !urls.empty() && err;
    SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, valid ? err : nullptr);
    return false;
}

// Placeholder: checks its arguments, then fails until the engine initialisation lands.
bool CKXUpdtengine::InitUpdateFromLocalPath(const std::string& productPath,
                                            const std::string& fromPath, uint32_t* err,
                                            UpdateProgressCallback, void*)
{
    bool valid = !productPath.empty() && !fromPath.empty() && err;
    SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, valid ? err : nullptr);
    return false;
}

// Placeholder: does nothing until the engine release lands.
void CKXUpdtengine::Deinit(uint32_t*) {}

// Placeholder: fails until the update check lands.
bool CKXUpdtengine::GetAndCheckMasterIndex(bool*, uint32_t* err)
{
    SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
    return false;
}

// Placeholder: fails until the update check lands.
bool CKXUpdtengine::GetAndCheckIndexBinFiles(bool*, uint32_t* err)
{
    SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
    return false;
}

// Placeholder: fails until the update check lands.
bool CKXUpdtengine::GetAndCheckIndexDatFiles(bool*, uint32_t* err)
{
    SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, err);
    return false;
}

// Placeholder: fails until the definition-file fetch lands.
bool CKXUpdtengine::GetAndCheckDefinitionFiles(bool*, uint32_t* code)
{
    SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, code);
    return false;
}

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
