// Fetch phase of the selected definition files and the test of a definition header
// against the installed product: signature, compatibility ids, index date, version
// range and definitions date; with the version-number and dated-name rules.
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/kx_logger.h"
#include "engine/operation_frame.h"
#include "engine/updtengine.h"

// Fetches every def file of every selected update type into the live temp folder, marking each
// present once fetched. Any failure returns false with its error code set; the stop request is
// checked before each type and each file, so a stop ends the phase between files. On success
// upToDate is always set to false.
bool CKXUpdtengine::GetAndCheckDefinitionFiles(bool* upToDate, uint32_t* code)
{
    CKXLogger log("GetAndCheckDefinitionFiles", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!upToDate || !code) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Paramas");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }

    for (CLorvexUpdateTypeEx& type : m_lstUpdateTypes) {
        if (StopRequested(log, code))
            return false;
        char idText[1024];
        // The update id as at least eight lowercase hex digits, zero-padded: id 255 gives
        // 000000ff, used as the folder name in the file's relative path.
        int n = snprintf(idText, sizeof idText, "%08lx",
                         static_cast<unsigned long>(type.GetUpdateId()));
        if (n < 0 || static_cast<size_t>(n) >= sizeof idText) {
            log.WriteToLog(KXLOG_ERROR, "Error: _sntprintf_s failed");
            SetUpdateErrorCode(UPDATE_ERR_NAME_FORMAT, code);
            return false;
        }
        for (uint32_t i = 0; i != type.GetDefinitionFileCount(); ++i) {
            if (StopRequested(log, code))
                return false;
            CDefFileEx* def = type.GetDefFileObject(i);
            // A null def object is logged with an empty name and then fails as a bad path below.
            const char* name = def ? def->m_szDefFileName : "";
            log.WriteToLog(KXLOG_ENTRY_EXIT, "Def File: %s", name);
            if (!def || !def->SetLocalFilePath(m_strLivetempPath.c_str())) {
                log.WriteToLog(KXLOG_ERROR, "Error: pDefFile->SetLocalFilePath failed, File: (%s)",
                               name);
                SetUpdateErrorCode(UPDATE_ERR_NAME_FORMAT, code);
                return false;
            }
            if (!GetNewDefinitionFile(type.GetDefinitionFileType(), def, m_strLivetempPath, idText,
                                      def->m_szDefFileName, code)) {
                log.WriteToLog(KXLOG_ERROR, "Error: GetNewDefinitionFile failed, File: (%s)",
                               def->m_szDefFileName);
                return false;
            }
            // Set only after the fetch and, from a folder, the header checks have succeeded.
            def->m_bIsPresent = 1;
        }
    }
    *upToDate = false;
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// Fetches one def file from def/<id>/<name> under either the HTTP connection folder or the update
// folder, to destFolder + fileName. Only the folder path reads the header and runs IsDefApplicable
// in this method. The code is reset to success at the start of the phase, so a success leaves no
// earlier error behind.
bool CKXUpdtengine::GetNewDefinitionFile(uint32_t defFileType, CDefFileEx* def,
                                         const std::string& destFolder, const std::string& idText,
                                         const std::string& fileName, uint32_t* code)
{
    CKXLogger log("GetNewDefinitionFile", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!def || !code) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    kxengine::OperationFrame frame(*this, log, code);
    const bool ok = frame.RunPhase(kxengine::kPhaseException, [&] {
        SetUpdateErrorCode(UPDATE_ERR_SUCCESS, code);
        const std::string destination = destFolder + fileName;
        const std::string relative = "def/" + idText + "/" + fileName;
        if (m_bUpdateOverHttp) {
            if (!DownloadFileFromAvailableURLs(defFileType, true, def,
                                               m_strConnectionCheckFolder + relative, destination,
                                               fileName, m_bResumeDownloadSupport, code)) {
                log.WriteToLog(KXLOG_ERROR,
                               "Error: DownloadFileFromAvailableURLs failed, Error: (%u)", *code);
                return false;
            }
        } else {
            if (!FetchFromUpdateFolder(log, m_strUpdateFromPath + relative, destination,
                                       UPDATE_ERR_SOURCE_DEF_FILE_MISSING, UPDATE_ERR_COPY_DEF_FILE,
                                       code))
                return false;
            // The header is read from the def object's local path, which
            // GetAndCheckDefinitionFiles set from the live temp folder before this call.
            if (!def->GetHeader(def->m_szLocalFilePath)) {
                log.WriteToLog(KXLOG_ERROR, "Error: GetHeader failed, Def File Path: %s",
                               def->m_szLocalFilePath);
                SetUpdateErrorCode(UPDATE_ERR_INVALID_DEF_HEADER, code);
                return false;
            }
            if (!IsDefApplicable(defFileType, def, def->m_defHeader, code)) {
                log.WriteToLog(KXLOG_ERROR,
                               "Error: IsDefApplicable failed, Def File Path: %s, Error(%u)",
                               def->m_szLocalFilePath, *code);
                return false;
            }
        }
        return true;
    });
    if (!ok)
        return false;
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// Accepts a def header when its signature fits the file type, its compatibility ids fit the
// product, its date equals the index entry's date, and, for non-solo files, the installed version
// lies in from..to inclusive and the definitions date is not older than the installed one. The
// first failed test sets its own error code.
bool CKXUpdtengine::IsDefApplicable(uint32_t defFileType, CDefFileEx* def, tagDEF_HEADER& header,
                                    uint32_t* code)
{
    CKXLogger log("IsDefApplicable", KXLOG_ALL);
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Entry");
    if (!def || !code) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid Pramas");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    // Only types 5 and 6 have a signature to match; any other type passes this test with any
    // signature.
    if ((defFileType == 5 && header.dwSignature != DEF_SIGNATURE_TYPE5) ||
        (defFileType == 6 && header.dwSignature != DEF_SIGNATURE_TYPE6)) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid def header signature");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_DEF_HEADER, code);
        return false;
    }
    const tagCOMPATIBILITY_INFO compatibility = header.stCompatibility;
    if (!CheckCompatibility(compatibility, code))
        return false;
    // The two dates are compared byte for byte, so every field, seconds included, must match.
    if (def->m_bHasIndexDate == 1 &&
        memcmp(&header.stDefDate, &def->m_indexDate, sizeof(tagKXDEFDATE)) != 0) {
        log.WriteToLog(KXLOG_ERROR, "Error: Def date mismatch with index entry");
        SetUpdateErrorCode(UPDATE_ERR_DEF_DATE_MISMATCH, code);
        return false;
    }
    const float from = MakeFloatVersion(header.byFromMajorVer, header.byFromMinorVer);
    const float to = MakeFloatVersion(header.byToMajorVer, header.byToMinorVer);
    if (from > to) {
        log.WriteToLog(KXLOG_ERROR, "Error: Invalid version (from > to)");
        SetUpdateErrorCode(UPDATE_ERR_VERSION_FROM_GT_TO, code);
        return false;
    }
    // Solo files skip both the version range and the date test. Example: from 1.2 to 1.5 accepts
    // current 1.2, 1.3 and 1.5, and refuses 1.1 and 1.6.
    if (!def->m_bIsSolo) {
        const float current = MakeFloatVersion(static_cast<uint16_t>(m_curVersionInfo.shMajor),
                                               static_cast<uint16_t>(m_curVersionInfo.shMinor));
        if (from > current) {
            log.WriteToLog(KXLOG_ERROR, "Error: Invalid version (from > cur)");
            SetUpdateErrorCode(UPDATE_ERR_VERSION_FROM_GT_CURRENT, code);
            return false;
        }
        if (current > to) {
            log.WriteToLog(KXLOG_ERROR, "Error: Invalid version (to < cur)");
            SetUpdateErrorCode(UPDATE_ERR_VERSION_TO_LT_CURRENT, code);
            return false;
        }

        const tagKXDEFDATE date = header.stDefDate;
        // Zero-initialized, so the day of week and milliseconds, which the def date lacks, are 0
        // in the comparison.
        tagKXSYSTEMTIME defDate{};
        defDate.wYear = date.wYear;
        defDate.wMonth = date.byMonth;
        defDate.wDay = date.byDay;
        defDate.wHour = date.byHour;
        defDate.wMinute = date.byMinute;
        defDate.wSecond = date.bySecond;
        tagKXSYSTEMTIME installed = m_curVersionInfo.stVDBDate;
        double difference = 0.0;
        if (!CompareDates(installed, defDate, &difference)) {
            log.WriteToLog(KXLOG_ERROR, "Error: CompareDates failed, Invalid date values");
            SetUpdateErrorCode(UPDATE_ERR_DATE_COMPARE, code);
            return false;
        }
        // Only a positive difference is refused; equal dates give 0 and pass.
        if (difference > 0.0) {
            log.WriteToLog(KXLOG_ERROR,
                           "Error: Definition date is older than current version date");
            SetUpdateErrorCode(UPDATE_ERR_DEF_OLDER_THAN_CURRENT, code);
            return false;
        }
    }
    log.WriteToLog(KXLOG_ENTRY_EXIT, "Exit");
    return true;
}

// Every nonzero id in the file must equal the product's own; a zero id matches anything. Checks
// run product, language, architecture, platform, and the first mismatch decides the error code.
// With the checks switched off everything is compatible.
bool CKXUpdtengine::CheckCompatibility(const tagCOMPATIBILITY_INFO& info, uint32_t* code)
{
    CKXLogger log("CheckCompatibility", KXLOG_ALL);
    if (!code) {
        log.WriteToLog(KXLOG_ERROR, "Invalid Params");
        SetUpdateErrorCode(UPDATE_ERR_INVALID_PARAMS, nullptr);
        return false;
    }
    if (!m_bPerformCompatibilityChecks) {
        log.WriteToLog(KXLOG_INFO, "No checks to perform.");
        return true;
    }
    const tagCOMPATIBILITY_INFO given = info;
    const tagCOMPATIBILITY_INFO own = m_compatibilityInfo;
    log.WriteToLog(KXLOG_INFO, "Info ProductId:      (%u)", static_cast<unsigned>(given.ProductId));
    log.WriteToLog(KXLOG_INFO, "Info LanguageId:     (%u)",
                   static_cast<unsigned>(given.LanguageId));
    log.WriteToLog(KXLOG_INFO, "Info PlatformId:     (%u)",
                   static_cast<unsigned>(given.PlatformId));
    log.WriteToLog(KXLOG_INFO, "Info ArchitectureId: (%u)",
                   static_cast<unsigned>(given.ArchitectureId));
    // All four zero means the file fits every product, the same result the field tests below would
    // give, reached without them.
    if (given.ProductId == 0 && given.LanguageId == 0 && given.PlatformId == 0 &&
        given.ArchitectureId == 0) {
        log.WriteToLog(KXLOG_INFO, "Compatible");
        return true;
    }
    if (given.ProductId != 0 && given.ProductId != own.ProductId) {
        log.WriteToLog(KXLOG_ERROR, "Error: Incompatible ProductId");
        SetUpdateErrorCode(UPDATE_ERR_INCOMPATIBLE_PRODUCT, code);
        return false;
    }
    if (given.LanguageId != 0 && given.LanguageId != own.LanguageId) {
        log.WriteToLog(KXLOG_ERROR, "Error: Incompatible LanguageId");
        SetUpdateErrorCode(UPDATE_ERR_INCOMPATIBLE_LANGUAGE, code);
        return false;
    }
    if (given.ArchitectureId != 0 && given.ArchitectureId != own.ArchitectureId) {
        log.WriteToLog(KXLOG_ERROR, "Error: Incompatible ArchitectureId");
        SetUpdateErrorCode(UPDATE_ERR_INCOMPATIBLE_ARCHITECTURE, code);
        return false;
    }
    if (given.PlatformId != 0) {
        // Platform 3 in a file stands for any of the platforms 1 to 3.
        const bool fits = given.PlatformId == 3 ? own.PlatformId >= 1 && own.PlatformId <= 3
                                                : given.PlatformId == own.PlatformId;
        if (!fits) {
            log.WriteToLog(KXLOG_ERROR, "Error: Incompatible PlatformId");
            SetUpdateErrorCode(UPDATE_ERR_INCOMPATIBLE_PLATFORM, code);
            return false;
        }
    }
    log.WriteToLog(KXLOG_INFO, "Compatible");
    return true;
}

// Gives a name of exactly 30 characters back unchanged; any other name loses its last extension
// and gets _YYYYMMDD_hhmmss.dat from date appended. That suffix is 20 characters, so a
// 10-character base comes out at 30. A null name, or one of 1024 characters or more, fails before
// out is written.
bool CKXUpdtengine::GetDefFileNameInTesselFormat(const char* name, tagKXDEFDATE& date,
                                                 std::string& out)
{
    if (!name)
        return false;
    const size_t length = strnlen(name, 1024);
    if (length >= 1024)
        return false;
    return kxengine::Fenced(*this, false, [&] {
        if (length == 30) {
            out = name;
            return true;
        }
        std::string base(name, length);
        // rfind finds the last dot, so a.b.c keeps a.b; a name without a dot keeps all of it.
        const std::string::size_type dot = base.rfind('.');
        if (dot != std::string::npos)
            base.erase(dot);
        const tagKXDEFDATE d = date;
        char suffix[64];
        snprintf(suffix, sizeof suffix, "_%04d%02d%02d_%02d%02d%02d.dat", d.wYear, d.byMonth,
                 d.byDay, d.byHour, d.byMinute, d.bySecond);
        out = base + suffix;
        return true;
    });
}

// Turns major and minor into one comparable number with the minor as decimal digits: minor 5 gives
// 0.5 and minor 12 gives 0.12, so 1.5 compares above 1.12. Minors 1, 10 and 100 all give 0.1, and
// minor 0 gives no fraction.
float CKXUpdtengine::MakeFloatVersion(uint16_t major, uint16_t minor)
{
    // The minor number is read as the digits after the decimal point.
    // Each step divides in double precision and keeps a single-precision result.
    float fraction = static_cast<float>(minor);
    while (fraction >= 1.0f)
        fraction = static_cast<float>(fraction / 10.0);
    return static_cast<float>(major) + fraction;
}
