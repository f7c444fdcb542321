// One update type of the product (a record of updtconf.dat): its ids, file types,
// source folder, and the definition files the selection picked for it.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "engine/def_file.h"
#include "engine/state_files.h"

class CLorvexUpdateTypeEx {
public:
    CLorvexUpdateTypeEx();
    CLorvexUpdateTypeEx(const CLorvexUpdateTypeEx&) = default;
    CLorvexUpdateTypeEx& operator=(const CLorvexUpdateTypeEx&) = default;

    // Virtual operations in their fixed slot order.
    virtual ~CLorvexUpdateTypeEx();
    virtual bool SetData(uint32_t updateId, uint32_t updateType, const std::string& folder,
                         int connectionCheck, int patchVersion);
    virtual bool SetFileType(uint32_t updateType);
    virtual uint32_t GetUpdateId();
    virtual uint32_t GetUpdateType();
    virtual uint32_t GetIndexDatFileType();
    virtual uint32_t GetDefinitionFileType();
    virtual bool SetFolder(const std::string& folder);
    virtual bool SetUrl(const std::string& url, int unused);
    virtual std::string GetUrl();
    virtual std::string GetFolder();
    virtual bool UseForConnectionCheck();
    virtual bool UseForPatchVersion();
    virtual bool AddDefinitionFileNameEntry(const std::string& name, const tagKXVERINFO* version);
    virtual bool AddDefinitionFileNameEntry(const std::string& name, const tagKXVERINFO* version,
                                            int solo, int hasDate, const tagKXDEFDATE* date);
    virtual uint32_t GetDefinitionFileCount();
    // Points into the entry list: valid until the next entry is added.
    virtual CDefFileEx* GetDefFileObject(uint32_t index);

    uint32_t m_bUseForPatchVersion = 0;
    uint32_t m_bIndexBinChanged = 0;
    std::string m_strIndexBinName;
    std::string m_strIndexDatName;
    uint32_t m_bIndexDatValid = 0;
    uint32_t m_dwUpdateId = 0;
    uint32_t m_dwUpdateType = 0;
    std::string m_strUrl;
    std::string m_strFolder;
    uint32_t m_dwDefinitionFileCount = 0;
    std::vector<CDefFileEx> m_vecDefFiles;
    uint32_t m_dwDefinitionFileType = 0;
    uint32_t m_dwIndexDatFileType = 0;
    uint32_t m_bUseForConnectionCheck = 0;
};

// Builds the update types from productPath + "updtconf.dat" in file order; the last
// record flagged for the connection check sets connectionCheckFolder (left alone when
// none is flagged). One refused record empties the list and gives false.
bool ReadUpdateTypes(const std::string& productPath, std::list<CLorvexUpdateTypeEx>& types,
                     std::string& connectionCheckFolder, std::string* lastException = nullptr);
