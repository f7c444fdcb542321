// The engine object behind IKXUpdtengine, in three floors: the public operations
// (updtengine.cpp, init.cpp), the frame they and the phases stand on
// (operation_frame.h) and the phases, in files named after them (update_check.cpp,
// download.cpp, def_fetch.cpp, selection.cpp, init.cpp, extract.cpp, apply.cpp).
#pragma once

#include <atomic>
#include <exception>
#include <list>
#include <string>
#include <vector>

#include "common/kx_logger.h"
#include "engine/def_file.h"
#include "engine/inetfetch_lib.h"
#include "engine/logged_text.h"
#include "engine/outside_libs.h"
#include "engine/state_files.h"
#include "engine/update_type.h"
#include "engine/updtengine_iface.h"

namespace kxengine {
// How a stop request is noted: the public operations add the code they set, the
// phases write the bare line, a download names its file.
enum class StopNote { Bare, WithCode, WithFile };
}  // namespace kxengine

class CKXUpdtengine : public IKXUpdtengine {
public:
    CKXUpdtengine();
    ~CKXUpdtengine() override;

    // IKXUpdtengine
    bool SetLogPath(const std::string& folder, uint32_t* err) override;
    bool SetHttpProxyOptions(const std::string& server, uint16_t port, const std::string& user,
                             const std::string& password, uint32_t* err) override;
    bool SetHttpPreconfigConnectionOptionsForWindows(bool use, uint32_t* err) override;
    bool SetHttpTimeoutIntervalOptions(bool use, uint32_t connectMs, uint32_t sendMs,
                                       uint32_t receiveMs) override;
    bool SetHttpDownloadResumeOptions(bool resume, uint32_t* err) override;
    bool SetHttpCustomInetFetchInterface(INetFetch* object, uint32_t* err) override;
    bool SetCompatibilityChecksInfoForWinAndMac(uint16_t productId, uint16_t languageId,
                                                uint8_t platformId, uint8_t architectureId,
                                                uint32_t* err) override;
    bool InitUpdateOverHttp(const std::string& productPath, const std::list<std::string>& urls,
                            uint32_t* err, UpdateProgressCallback callback,
                            void* UpdateProgressContext) override;
    bool InitUpdateFromLocalPath(const std::string& productPath, const std::string& fromPath,
                                 uint32_t* err, UpdateProgressCallback callback,
                                 void* UpdateProgressContext) override;
    bool CheckForUpdates(bool* upToDate, uint32_t* err) override;
    bool GetApplicableUpdates(bool* upToDate, uint32_t* err) override;
    bool ExtractUpdates(uint32_t* err) override;
    bool ApplyUpdates(uint32_t* err, UpdateProcessCallback callback,
                      void* UpdateProcessContext) override;
    void NotifyStopUpdate() override;
    void Deinit(uint32_t* err) override;

    // --- operation frame (operation_frame.cpp) ---
    // The code into *err (when given) and the last error.
    void SetUpdateErrorCode(uint32_t code, uint32_t* err);
    // Keeps the text of a standard exception; a null text keeps the previous one.
    void SetLastException(const std::exception& e);
    // The one stop check: true when the host asked to stop; logs it as noted at the
    // given level and sets 1001.
    bool StopRequested(CKXLogger& log, uint32_t* err,
                       kxengine::StopNote note = kxengine::StopNote::Bare,
                       const char* file = nullptr, uint32_t level = KXLOG_INFO);

    // --- initialisation, working folders and release (init.cpp) ---
    bool InitUpdate();
    bool InitPaths();
    // Loads the download library (unless the host gave its own object) and points it
    // at the product and log folders.
    bool InitDownloadLibrary(CKXLogger& log);
    // The compatibility ids from enupinfo.dat, or no compatibility checks.
    void ReadCompatibilityIds(CKXLogger& log);

    // --- update check: master index and index files (update_check.cpp) ---
    bool ReadMasterIndex(const std::string& folder, uint32_t* masterIndex);
    bool ReadIndex(const std::string& folder, const std::string& name, uint32_t* value);
    bool GetNewMasterIndexFile(const std::string& destFolder, uint32_t* err);
    bool GetAndCheckMasterIndex(bool* upToDate, uint32_t* err);
    bool IsValidIndexBinFile(const std::string& folder, const std::string& name);
    bool CompareIndexBinFiles(const std::string& installedFolder, const std::string& newFolder,
                              const std::string& name, bool* same);
    bool GetNewIndexBinFile(const std::string& destFolder, const std::string& masterText,
                            const std::string& name, uint32_t* err);
    bool GetAndCheckIndexBinFiles(bool* upToDate, uint32_t* err);
    bool IsValidIndexDatFile(uint32_t indexDatFileType, const std::string& folder,
                             const std::string& name);
    bool GetNewIndexDatFile(uint32_t indexDatFileType, const std::string& destFolder,
                            const std::string& masterText, const std::string& name, uint32_t* err);
    bool GetAndCheckIndexDatFiles(bool* upToDate, uint32_t* err);

    // --- download orchestration (download.cpp) ---
    bool DownloadFileFromAvailableURLs(uint32_t fileType, bool isDefFile, CDefFileEx* def,
                                       const std::string& fileToDownload,
                                       const std::string& downloadToFile,
                                       const std::string& fileName, bool resume, uint32_t* code);
    bool DownloadFile(uint32_t fileType, bool isDefFile, CDefFileEx* def, const LoggedText& url,
                      const std::string& fileToDownload, const std::string& downloadToFile,
                      const std::string& fileName, bool resume, uint32_t* code);
    bool PerformHeaderCheck(uint32_t fileType, bool isDefFile, CDefFileEx* def,
                            const uint8_t* header, uint32_t headerBytes, bool* headerDone,
                            uint32_t* code);
    // The copy from the update-from folder that replaces a download in local mode;
    // logs through the calling fetch operation's logger.
    bool FetchFromUpdateFolder(class CKXLogger& log, const LoggedText& source,
                               const std::string& destination, uint32_t missingCode,
                               uint32_t copyCode, uint32_t* err);

    // --- definition-file fetch and applicability (def_fetch.cpp) ---
    bool GetAndCheckDefinitionFiles(bool* upToDate, uint32_t* code);
    bool GetNewDefinitionFile(uint32_t defFileType, CDefFileEx* def, const std::string& destFolder,
                              const std::string& idText, const std::string& fileName,
                              uint32_t* code);
    bool IsDefApplicable(uint32_t defFileType, CDefFileEx* def, tagDEF_HEADER& header,
                         uint32_t* code);
    bool CheckCompatibility(const tagCOMPATIBILITY_INFO& info, uint32_t* code);
    bool GetDefFileNameInTesselFormat(const char* name, tagKXDEFDATE& date, std::string& out);
    float MakeFloatVersion(uint16_t major, uint16_t minor);

    // --- selection of definition files (selection.cpp) ---
    bool GetDatFileNames(bool* available, uint32_t* err);
    bool ValidateIndexDatEntries(uint32_t* err);
    bool PopulateDatFileNames(int* available, uint32_t* err);
    // The applicable new entries of one update type's new index file.
    bool PopulateFromIndexDat(CKXLogger& log, CLorvexUpdateTypeEx& type, float current,
                              int* available, uint32_t* err);
    bool PopulateDatFileNamesForSoloUpdates(int* available, uint32_t* err);
    bool CompareWithOldIndex(const std::string& oldIndexPath, const struct tagINDEX_ENTRY* entry,
                             int* found);

    // --- extraction and index merge (extract.cpp) ---
    bool ProcessDefinitionFiles(uint32_t* err);
    // The definition files to extract, and the ids whose index files are merged.
    bool CollectDefinitionFiles(CKXLogger& log, std::list<CDefFileEx*>& defFiles,
                                std::vector<tagFUSN_MERGE_UPDT_ID>& mergeIds, uint32_t* err);
    bool MergeIndexFiles(CKXLogger& log, std::vector<tagFUSN_MERGE_UPDT_ID>& mergeIds,
                         uint32_t* err);
    bool SortDefFileListByVDBDate(std::list<CDefFileEx*>& list);
    bool CompareDefVDBs(CDefFileEx* a, CDefFileEx* b, double* difference);
    bool ExtractDefinitionFiles(std::list<CDefFileEx*>& list, uint32_t* err);

    // --- apply phases (apply.cpp) ---
    bool PerformPreCheckOperations(UpdateProcessCallback callback, void* context, uint32_t* err);
    bool PerformBeforeUpdateOperations(UpdateProcessCallback callback, void* context,
                                       uint32_t* err);
    bool PerformApplyUpdateOperations(UpdateProcessCallback callback, void* context, uint32_t* err);
    void PerformAfterUpdateOperations(UpdateProcessCallback callback, void* context);
    void PerformCleanupOperations();
    void PerformFinalNotificationOperations(UpdateProcessCallback callback, void* context);

    // Fields, in declaration order, with the constructor's values. The proxy host, the
    // update URLs and the update-from folder keep their log forms beside them.
    bool m_bUseHttpProxy = false;
    LoggedText m_strProxyServerAddr;
    uint16_t m_ushProxyPort = 0;
    std::string m_strProxyUsername;
    std::string m_strProxyPassword;
    bool m_bUsePreconfigConnection = true;
    bool m_bUseTimeout = true;
    uint32_t m_dwConnectionTimeout = 120000;
    uint32_t m_dwSendTimeout = 120000;
    uint32_t m_dwRecvTimeout = 120000;
    bool m_bResumeDownloadSupport = false;
    bool m_bUseCustomINetFetchInterface = false;
    INetFetch* m_pINetFetch = nullptr;
    CInetFetchLib m_inetFetchLib;
    std::string m_strLogPath;
    std::string m_strProductPath;
    std::list<LoggedText> m_lstUrls;
    std::list<LoggedText>::iterator m_itCurrentUrl;
    std::string m_strConnectionCheckFolder;
    LoggedText m_strUpdateFromPath;
    std::list<CLorvexUpdateTypeEx> m_lstUpdateTypes;
    std::list<CDefFileEx*> m_lstDefFiles;
    uint32_t m_dwCurMasterIndex = 0;
    uint32_t m_dwNewMasterIndex = 0;
    std::string m_strLivetempPath;
    std::string m_strUpgradePath;
    tagKXVERINFO m_curVersionInfo{};
    std::string m_strCurVersion = "0.00";
    tagKXVERINFO m_newVersionInfo{};
    std::string m_strNewVersion;
    bool m_bUpdateOverHttp = false;
    UpdateProgressCallback m_pfnUpdateProgressCallback = nullptr;
    void* m_pUpdateProgressContext = nullptr;
    CArchiveLib m_archiveLib;
    bool m_bIndexMergeRequired = false;
    bool m_bPerformCompatibilityChecks = false;
    tagCOMPATIBILITY_INFO m_compatibilityInfo{};
    bool m_bReadCompatibilityInfoFromEnupinfo = true;
    std::atomic<bool> m_bStopUpdateOperations{false};
    std::string m_strLastException;
    uint32_t m_dwLastError = UPDATE_ERR_SUCCESS;
};
