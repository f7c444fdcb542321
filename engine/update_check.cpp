// Update check: the source's master index, each update type's index version and
// the index files of the changed types, fetched into livetemp and compared with the
// installed ones.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>

#include "common/kx_logger.h"
#include "engine/format_io.h"
#include "engine/index_file.h"
#include "engine/operation_frame.h"
#include "engine/updtengine.h"

namespace {

// Reads a file that must be exactly 4 bytes long; value may be null (length test only).
bool ReadFourByteFile(const std::string& path, uint32_t* value)
{
    // The length is found by seeking to the end and reading the position back, then seeking back
    // to the start for the read.
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return false;
    in.seekg(0, std::ios::end);
    std::streamoff length = in.tellg();
    in.seekg(0, std::ios::beg);
    // Exactly 4 bytes is required: a 3- or 5-byte file fails even when value is null.
    if (length != 4)
        return false;
    if (!value)
        return true;
    *value = 0;
    uint8_t bytes[4] = {};
    if (!in.read(reinterpret_cast<char*>(bytes), 4))
        return false;
    *value = kxfmt::LoadLe32(bytes);
    return true;
}

// The master index as the folder name of the index files ("%08lx").
bool FormatMasterText(uint32_t masterIndex, std::string& out)
{
    // "%08lx" gives eight lowercase hex digits, zero-padded: 0x1A2B gives "00001a2b". The
    // 1024-byte buffer always holds that, so only an snprintf error fails.
    char text[1024];
    int n = snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(masterIndex));
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return false;
    out = text;
    return true;
}

// Opening steps of both index-file passes: arguments, stop request, then the
// master index as folder name.
bool BeginIndexPass(CKXUpdtengine& engine, CKXLogger& log, const bool* upToDate, uint32_t* err,
                    std::string& masterText)
{
    // upToDate is only checked for null here; each pass writes it itself. With a null err, the
    // error code is set without a destination.
    if (!upToDate || !err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Paramas");
        engine.SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    // A true result from StopRequested ends the pass before any fetch; err is handed to it.
    if (engine.StopRequested(log, err))
        return false;
    // This uses m_dwNewMasterIndex as GetAndCheckMasterIndex leaves it, so that step has to run
    // first for the folder name to match the fetched master.bin.
    if (!FormatMasterText(engine.m_dwNewMasterIndex, masterText)) {
        log.WriteToLog(KXLOG_ERROR, "Error: _sntprintf_s failed");
        engine.SetUpdateErrorCode(UPDATE_ERR_NAME_FORMAT, err);
        return false;
    }
    return true;
}

}  // namespace

bool CKXUpdtengine::ReadMasterIndex(const std::string& folder, uint32_t* masterIndex)
{
    // A null destination fails before the file is touched.
    if (!masterIndex)
        return false;
    return kxengine::FencedAll(*this, false, [&] {
        return ReadFourByteFile(folder + "master.bin", masterIndex);
    });
}

bool CKXUpdtengine::ReadIndex(const std::string& folder, const std::string& name, uint32_t* value)
{
    if (!value)
        return false;
    return kxengine::FencedAll(*this, false,
                               [&] { return ReadFourByteFile(folder + name, value); });
}

bool CKXUpdtengine::IsValidIndexBinFile(const std::string& folder, const std::string& name)
{
    // Only the length is tested: any file of exactly 4 bytes passes, whatever its value.
    return kxengine::FencedAll(*this, false,
                               [&] { return ReadFourByteFile(folder + name, nullptr); });
}

bool CKXUpdtengine::GetNewMasterIndexFile(const std::string& destFolder, uint32_t* err)
{
    CKXLogger log("GetNewMasterIndexFile", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    kxengine::OperationFrame frame(*this, log, err);
    const bool ok = frame.RunPhase(kxengine::kPhaseException, [&] {
        // err is set to success first, so it reads success unless a later failure overwrites it.
        SetUpdateErrorCode(UPDATE_ERR_SUCCESS, err);
        const std::string name = "master.bin";
        const std::string destination = destFolder + name;
        if (m_bUpdateOverHttp) {
            // Over HTTP, master.bin is downloaded from the root of the connection-check folder
            // with file type 8. Otherwise it is copied from the update-from folder with the
            // master-index error codes.
            if (!DownloadFileFromAvailableURLs(8, false, nullptr, m_strConnectionCheckFolder + name,
                                               destination, name, false, err)) {
                log.WriteToLog(KXLOG_ERROR,
                               "Error: DownloadFileFromAvailableURLs failed, Error: (%u)", *err);
                return false;
            }
        } else if (!FetchFromUpdateFolder(log, m_strUpdateFromPath + name, destination,
                                          UPDATE_ERR_SOURCE_MASTER_INDEX_MISSING,
                                          UPDATE_ERR_COPY_MASTER_INDEX, err)) {
            return false;
        }
        return true;
    });
    // "Exit" is logged only on success.
    if (!ok)
        return false;
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

namespace {

// One index file of the current master folder into destFolder, from the update URLs
// or the update-from folder; the two index fetchers differ only in what is passed here.
bool FetchIndexFile(CKXUpdtengine& engine, const char* function, uint32_t fileType,
                    uint32_t missingCode, uint32_t copyCode, const std::string& destFolder,
                    const std::string& masterText, const std::string& name, uint32_t* err)
{
    CKXLogger log(function, KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        engine.SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    kxengine::OperationFrame frame(engine, log, err);
    const bool ok = frame.RunPhase(kxengine::kPhaseException, [&] {
        engine.SetUpdateErrorCode(UPDATE_ERR_SUCCESS, err);
        // Both sources use "index/<masterText>/<name>": master 0x1A2B and name "a.bin" give
        // "index/00001a2b/a.bin". The destination is flat: destFolder + name.
        const std::string relative = "index/" + masterText + "/" + name;
        const std::string destination = destFolder + name;
        if (engine.m_bUpdateOverHttp) {
            // fileType is 1 for index bin files and the caller's type for index dat files.
            if (!engine.DownloadFileFromAvailableURLs(fileType, false, nullptr,
                                                      engine.m_strConnectionCheckFolder + relative,
                                                      destination, name, false, err)) {
                log.WriteToLog(KXLOG_ERROR,
                               "Error: DownloadFileFromAvailableURLs failed, Error: (%u)", *err);
                return false;
            }
        } else if (!engine.FetchFromUpdateFolder(log, engine.m_strUpdateFromPath + relative,
                                                 destination, missingCode, copyCode, err)) {
            return false;
        }
        return true;
    });
    if (!ok)
        return false;
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

}  // namespace

bool CKXUpdtengine::GetNewIndexBinFile(const std::string& destFolder, const std::string& masterText,
                                       const std::string& name, uint32_t* err)
{
    return FetchIndexFile(*this, "GetNewIndexBinFile", 1, UPDATE_ERR_SOURCE_INDEX_BIN_MISSING,
                          UPDATE_ERR_COPY_INDEX_BIN, destFolder, masterText, name, err);
}

bool CKXUpdtengine::GetNewIndexDatFile(uint32_t indexDatFileType, const std::string& destFolder,
                                       const std::string& masterText, const std::string& name,
                                       uint32_t* err)
{
    return FetchIndexFile(*this, "GetNewIndexDatFile", indexDatFileType,
                          UPDATE_ERR_SOURCE_INDEX_DAT_MISSING, UPDATE_ERR_COPY_INDEX_DAT,
                          destFolder, masterText, name, err);
}

// Steps: fetch master.bin into livetemp, read it into m_dwNewMasterIndex, then compare it with
// m_dwCurMasterIndex. upToDate is written only when all steps succeed.
bool CKXUpdtengine::GetAndCheckMasterIndex(bool* upToDate, uint32_t* err)
{
    CKXLogger log("GetAndCheckMasterIndex", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!upToDate || !err) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    if (!GetNewMasterIndexFile(m_strLivetempPath, err)) {
        log.WriteToLog(KXLOG_ERROR, "Error: GetNewMasterIndexFile failed, Error(%u)", *err);
        return false;
    }
    // Cleared before the read, so a failed read never leaves an index from an earlier check in
    // place.
    m_dwNewMasterIndex = 0;
    if (!ReadMasterIndex(m_strLivetempPath, &m_dwNewMasterIndex)) {
        log.WriteToLog(KXLOG_ERROR, "Error: ReadMasterIndex failed");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_MASTER_INDEX, err);
        return false;
    }
    log.WriteToLog(KXLOG_INFO, "Master Index: Existing(0x%08x) New(0x%08x)", m_dwCurMasterIndex,
                   m_dwNewMasterIndex);
    *upToDate = m_dwCurMasterIndex == m_dwNewMasterIndex;
    if (*upToDate)
        log.WriteToLog(KXLOG_INFO, "Master index is same.");
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

bool CKXUpdtengine::CompareIndexBinFiles(const std::string& installedFolder,
                                         const std::string& newFolder, const std::string& name,
                                         bool* same)
{
    return kxengine::Fenced(*this, false, [&] {
        // A missing or unreadable installed index version leaves same as the caller set it.
        if (access((installedFolder + name).c_str(), F_OK) != 0)
            return true;
        uint32_t installed = 0;
        if (!ReadIndex(installedFolder, name, &installed))
            return true;
        uint32_t fetched = 0;
        if (!ReadIndex(newFolder, name, &fetched))
            return false;
        if (same)
            *same = installed == fetched;
        return true;
    });
}

// For each type: stop check, fetch its index bin into livetemp, length test, compare it with the
// installed copy in the product folder, then record the result. Any failure returns at once,
// leaving later types' flags as they were and upToDate unwritten.
bool CKXUpdtengine::GetAndCheckIndexBinFiles(bool* upToDate, uint32_t* err)
{
    CKXLogger log("GetAndCheckIndexBinFiles", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    std::string masterText;
    if (!BeginIndexPass(*this, log, upToDate, err, masterText))
        return false;

    bool anyChanged = false;
    for (CLorvexUpdateTypeEx& type : m_lstUpdateTypes) {
        if (StopRequested(log, err))
            return false;
        if (!GetNewIndexBinFile(m_strLivetempPath, masterText, type.m_strIndexBinName, err)) {
            log.WriteToLog(KXLOG_ERROR, "Error: GetNewIndexBinFile failed");
            return false;
        }
        if (!IsValidIndexBinFile(m_strLivetempPath, type.m_strIndexBinName)) {
            log.WriteToLog(KXLOG_ERROR, "Error: IsValidIndexBinFile failed");
            SetUpdateErrorCode(UPDATE_ERR_INVALID_INDEX_BIN, err);
            return false;
        }
        bool same = false;
        if (!CompareIndexBinFiles(m_strProductPath, m_strLivetempPath, type.m_strIndexBinName,
                                  &same)) {
            log.WriteToLog(KXLOG_ERROR, "Error: CompareIndexBinFiles failed");
            SetUpdateErrorCode(UPDATE_ERR_INVALID_INDEX_BIN, err);
            return false;
        }
        // GetAndCheckIndexDatFiles fetches the dat file only for types whose flag is 1.
        type.m_bIndexBinChanged = same ? 0 : 1;
        anyChanged = anyChanged || !same;
    }
    *upToDate = !anyChanged;
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

bool CKXUpdtengine::IsValidIndexDatFile(uint32_t indexDatFileType, const std::string& folder,
                                        const std::string& name)
{
    CKXLogger log("IsValidIndexDatFile", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    try {
        const std::string path = folder + name;
        log.WriteToLog(KXLOG_ENTRY_EXIT, "File: (%s)", path.c_str());
        // The checks run in order: the file exists, it opens as an index file, its header reads,
        // and its signature matches the type. CloseIndexFile is called on every path after a
        // successful open.
        if (access(path.c_str(), F_OK) != 0) {
            log.WriteToLog(KXLOG_ERROR, "Error: _taccess failed. Error: (%u) File: (%s)",
                           static_cast<unsigned>(errno), path.c_str());
            return false;
        }
        CKxIndexFileEx index;
        if (!index.OpenIndexFileEx(path)) {
            log.WriteToLog(KXLOG_ERROR, "Error: OpenIndexFileEx failed. File: (%s)", path.c_str());
            return false;
        }
        tagINDEX_HEADER header{};
        if (!index.ReadHeader(&header)) {
            log.WriteToLog(KXLOG_ERROR, "Error: ReadHeader failed. File: (%s)", name.c_str());
            index.CloseIndexFile();
            return false;
        }
        uint32_t expected = 0;
        switch (indexDatFileType) {
        case 2:
            expected = 0xDBDF;
            break;
        case 3:
            expected = 0xDCDF;
            break;
        case 4:
            expected = 0xDDDF;
            break;
        // For any other type, the expected value is the header's own signature, so the signature
        // test below always passes and only the earlier checks count.
        default:
            expected = header.dwSignature;
            break;
        }
        if (header.dwSignature != expected) {
            log.WriteToLog(KXLOG_ERROR, "Error: Invalid Index Signature: (%08X). File: (%s)",
                           header.dwSignature, path.c_str());
            index.CloseIndexFile();
            return false;
        }
        index.CloseIndexFile();
    } catch (const std::exception& e) {
        SetLastException(e);
        log.WriteToLog(KXLOG_ERROR, "Error: Exception (%s)", m_strLastException.c_str());
        return false;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// Only types whose index bin changed have their dat fetched and validated. Availability then comes
// from GetDatFileNames, not from the bin flags.
bool CKXUpdtengine::GetAndCheckIndexDatFiles(bool* upToDate, uint32_t* err)
{
    CKXLogger log("GetAndCheckIndexDatFiles", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    std::string masterText;
    if (!BeginIndexPass(*this, log, upToDate, err, masterText))
        return false;

    for (CLorvexUpdateTypeEx& type : m_lstUpdateTypes) {
        if (StopRequested(log, err))
            return false;
        // Unchanged types are skipped and their m_bIndexDatValid is left as it was.
        if (type.m_bIndexBinChanged == 0)
            continue;
        const uint32_t fileType = type.GetIndexDatFileType();
        if (!GetNewIndexDatFile(fileType, m_strLivetempPath, masterText, type.m_strIndexDatName,
                                err)) {
            log.WriteToLog(KXLOG_ERROR, "Error: GetNewIndexDatFile failed");
            return false;
        }
        if (!IsValidIndexDatFile(fileType, m_strLivetempPath, type.m_strIndexDatName)) {
            log.WriteToLog(KXLOG_ERROR, "Error: IsValidIndexDatFile failed");
            SetUpdateErrorCode(UPDATE_ERR_INVALID_INDEX_DAT, err);
            return false;
        }
        type.m_bIndexDatValid = 1;
    }

    log.WriteToLog(KXLOG_ENTRY_EXIT, "Calling GetDatFileNames");
    bool available = false;
    if (!GetDatFileNames(&available, err)) {
        log.WriteToLog(KXLOG_ERROR, "Error: GetDatFileNames failed");
        return false;
    }
    // The stop check after GetDatFileNames means a stop arriving during that call still fails the
    // pass before upToDate is written.
    if (StopRequested(log, err))
        return false;
    if (available) {
        log.WriteToLog(KXLOG_INFO, "Update is available");
        *upToDate = false;
    } else {
        log.WriteToLog(KXLOG_INFO, "Up to date");
        *upToDate = true;
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}
