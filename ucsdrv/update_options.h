// CUpdateOptions: the service core's configuration, read once from the options file
// "ucopt.dat" (Base64 of Blowfish-enciphered JSON) and from the proxy details that the
// communication service answers to command 1003.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <json/value.h>

class CUpdateOptions {
public:
    CUpdateOptions();

    // Reads "ucopt.dat" in the running program's folder, then the proxy details.
    bool PopulateUpdtOptions();
    // The same with the options file at path.
    bool PopulateUpdtOptionsFrom(const char* path);
    bool FetchDetailsFromNEB();
    bool ReadUCOptions(const char* path, char* out, unsigned outSize);
    bool GetReadableUCOptions(const char* text, unsigned textLen, char* out, unsigned outSize);

    bool GetInfoOfGivenKey(const char* key, const Json::Value* root, std::string& out);
    bool GetInfoOfGivenKey(const char* key, const Json::Value* root, unsigned int** out);
    bool GetInfoOfGivenKey(const char* key, const Json::Value* root, bool** out);
    bool GetInfoOfGivenKey(const char* key, const Json::Value* root, unsigned char** out);

private:
    void ReadOptionKeys(const Json::Value& root);
    void ReadProxyKeys(const Json::Value& root);

public:
    bool m_bIsModeInet;
    std::list<std::string> m_lstUpdateURLs;
    bool m_bIsResumeOn;
    bool m_bUseInetTimeout;
    uint32_t m_dwInetTimeout;  // milliseconds
    bool m_bUseProxy;
    std::string m_strProxyServer;
    uint16_t m_ushPort;
    std::string m_strProxyUser;
    std::string m_strProxyPass;
};
