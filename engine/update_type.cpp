// One update type of the product and the reading of all of them from updtconf.dat.
#include "engine/update_type.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// "%08x_%s" of the update id and a file name; empty when it cannot be formatted.
std::string IdFileName(uint32_t id, const char* name)
{
    // Builds names such as 00001a2b_index.bin for id 0x1A2B: eight lower-case hex digits,
    // zero-padded. The 64 bytes hold the nine-character prefix plus a name of up to 54 characters
    // and the NUL.
    char text[64];
    int n = snprintf(text, sizeof(text), "%08x_%s", id, name);
    // A negative result (encoding error) or one of 64 or more (output cut short) gives an empty
    // string, which SetData treats as failure.
    return n > 0 && static_cast<size_t>(n) < sizeof(text) ? std::string(text) : std::string();
}

// A folder of updtconf.dat must stay below the source's root.
bool HasDotDotComponent(const std::string& folder)
{
    // Walks the '/'-separated components. An empty text, a leading slash and a trailing slash each
    // yield an empty component, which never matches. For "a/../b" the second component is exactly
    // ".." and the result is true; "a..b" and "..." are not matched.
    size_t start = 0;
    while (start <= folder.size()) {
        size_t end = folder.find('/', start);
        // The last component runs to the end of the text.
        if (end == std::string::npos)
            end = folder.size();
        if (folder.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        // Skips the '/'. After the last component, start passes size() and the loop ends.
        start = end + 1;
    }
    return false;
}

}  // namespace

CLorvexUpdateTypeEx::CLorvexUpdateTypeEx() = default;
CLorvexUpdateTypeEx::~CLorvexUpdateTypeEx() = default;

// Fills the type in order: ids, file types from updateType, the two index file names, the folder,
// then the flags. A refused step returns false at once with the earlier fields already written and
// the flags untouched. Any non-zero masked flag value counts as set.
bool CLorvexUpdateTypeEx::SetData(uint32_t updateId, uint32_t updateType, const std::string& folder,
                                  int connectionCheck, int patchVersion)
{
    m_dwUpdateId = updateId;
    m_dwUpdateType = updateType;
    if (!SetFileType(updateType))
        return false;
    m_strIndexBinName = IdFileName(updateId, "index.bin");
    m_strIndexDatName = IdFileName(updateId, "index.dat");
    if (m_strIndexBinName.empty() || m_strIndexDatName.empty())
        return false;
    if (!SetFolder(folder))
        return false;
    m_bUseForConnectionCheck = static_cast<uint32_t>(connectionCheck);
    m_bUseForPatchVersion = static_cast<uint32_t>(patchVersion);
    return true;
}

bool CLorvexUpdateTypeEx::SetFileType(uint32_t updateType)
{
    // Only update types 1, 2 and 3 are accepted, each mapping to a fixed pair of index-dat and
    // definition file types. Any other value leaves both file types unchanged and returns false.
    switch (updateType) {
    case 1:
        m_dwIndexDatFileType = 2;
        m_dwDefinitionFileType = 5;
        break;
    case 2:
        m_dwIndexDatFileType = 3;
        m_dwDefinitionFileType = 5;
        break;
    case 3:
        m_dwIndexDatFileType = 4;
        m_dwDefinitionFileType = 6;
        break;
    default:
        return false;
    }
    m_dwUpdateType = updateType;
    return true;
}

uint32_t CLorvexUpdateTypeEx::GetUpdateId() { return m_dwUpdateId; }
uint32_t CLorvexUpdateTypeEx::GetUpdateType() { return m_dwUpdateType; }
uint32_t CLorvexUpdateTypeEx::GetIndexDatFileType() { return m_dwIndexDatFileType; }
uint32_t CLorvexUpdateTypeEx::GetDefinitionFileType() { return m_dwDefinitionFileType; }

bool CLorvexUpdateTypeEx::SetFolder(const std::string& folder)
{
    try {
        m_strFolder = folder;
        // Only one leading slash is removed, so "//x" becomes "/x/" and "/defs" becomes "defs/". A
        // folder of "/" or "" ends up empty and adds nothing to the URL.
        if (!m_strFolder.empty() && m_strFolder[0] == '/')
            m_strFolder.erase(0, 1);
        if (!m_strFolder.empty() && m_strFolder.back() != '/')
            m_strFolder += '/';
        return true;
    } catch (...) {
        return false;
    }
}

// Needs SetFolder first, since it appends m_strFolder to the base. For base "host/base" and folder
// "defs/" the result is "host/base/defs/"; with an empty folder it is "host/base/".
bool CLorvexUpdateTypeEx::SetUrl(const std::string& url, int /*unused*/)
{
    if (url.empty())
        return false;
    try {
        m_strUrl = url;
        if (m_strUrl.back() != '/')
            m_strUrl += '/';
        m_strUrl += m_strFolder;
        if (m_strUrl.back() != '/')
            m_strUrl += '/';
        return true;
    } catch (...) {
        return false;
    }
}

std::string CLorvexUpdateTypeEx::GetUrl() { return m_strUrl; }
std::string CLorvexUpdateTypeEx::GetFolder() { return m_strFolder; }
bool CLorvexUpdateTypeEx::UseForConnectionCheck() { return m_bUseForConnectionCheck != 0; }
bool CLorvexUpdateTypeEx::UseForPatchVersion() { return m_bUseForPatchVersion != 0; }

bool CLorvexUpdateTypeEx::AddDefinitionFileNameEntry(const std::string& name,
                                                     const tagKXVERINFO* version)
{
    // No solo mark and no index date.
    return AddDefinitionFileNameEntry(name, version, 0, 0, nullptr);
}

bool CLorvexUpdateTypeEx::AddDefinitionFileNameEntry(const std::string& name,
                                                     const tagKXVERINFO* version, int solo,
                                                     int hasDate, const tagKXDEFDATE* date)
{
    try {
        CDefFileEx entry(m_dwUpdateId, version);
        // The entry starts as not present and is copied into the vector below.
        entry.m_bIsPresent = 0;
        // A refused path adds nothing and leaves the count unchanged.
        if (!entry.SetDefFilePath(name.c_str()))
            return false;
        entry.m_bIsSolo = static_cast<uint32_t>(solo);
        // The date is copied only when hasDate is exactly 1 and a date is given; any other case
        // clears the flag.
        if (hasDate == 1 && date) {
            entry.m_indexDate = *date;
            entry.m_bHasIndexDate = 1;
        } else {
            entry.m_bHasIndexDate = 0;
        }
        m_vecDefFiles.push_back(entry);
        // The count is raised only after push_back returns, so it stays equal to the vector size.
        m_dwDefinitionFileCount += 1;
        return true;
    } catch (...) {
        return false;
    }
}

uint32_t CLorvexUpdateTypeEx::GetDefinitionFileCount() { return m_dwDefinitionFileCount; }

CDefFileEx* CLorvexUpdateTypeEx::GetDefFileObject(uint32_t index)
{
    // Checks both the count and the vector size, so neither can index past the stored entries.
    if (index >= m_dwDefinitionFileCount || index >= m_vecDefFiles.size())
        return nullptr;
    return &m_vecDefFiles[index];
}

bool ReadUpdateTypes(const std::string& productPath, std::list<CLorvexUpdateTypeEx>& types,
                     std::string& connectionCheckFolder, std::string* lastException)
{
    try {
        // Emptied first: an unreadable file or one with no records gives false with the list
        // empty.
        types.clear();
        std::list<tagUPDATECONFIG_RECORD> records;
        if (!ReadUpdateConfigData(productPath, records) || records.empty())
            return false;
        for (const tagUPDATECONFIG_RECORD& record : records) {
            // The folder text is bounded by its field even when no NUL ends it.
            const std::string folder(record.szFolder,
                                     strnlen(record.szFolder, sizeof(record.szFolder)));
            // A fresh type per record; the '..' check and SetData decide before it is copied into
            // the list.
            CLorvexUpdateTypeEx type;
            if (HasDotDotComponent(folder) ||
                !type.SetData(record.dwUpdateId, record.dwUpdateType, folder,
                              record.dwFlags & UPDATECONFIG_FLAG_CONNECTION_CHECK,
                              record.dwFlags & UPDATECONFIG_FLAG_PATCH_VERSION)) {
                types.clear();
                return false;
            }
            if (record.dwFlags & UPDATECONFIG_FLAG_CONNECTION_CHECK)
                connectionCheckFolder = type.GetFolder();
            types.push_back(type);
        }
        return true;
    } catch (const std::exception& e) {
        // Keeps the exception text only when a pointer is given. Other exception types give false
        // with no text.
        if (lastException && e.what())
            *lastException = e.what();
        return false;
    } catch (...) {
        return false;
    }
}
