// CUpdateOptions: the options file "ucopt.dat" (Base64 of Blowfish-enciphered JSON, keyed
// with the unwrapped options key) and the proxy details of command 1003. Neither the
// deciphered text, the proxy answer nor the password is ever logged; buffers that held
// them are wiped.
#include "ucsdrv/update_options.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>
#include <json/reader.h>

#include "common/neb_log.h"
#include "common/url_text.h"
#include "uc_build_settings.h"
#include "ucsdrv/platform/base64.h"
#include "ucsdrv/platform/blowfish.h"
#include "ucsdrv/platform/key_wrap.h"
#include "ucsdrv/platform/winxplatform.h"

#define OPT_LOG(level, ...) NEB_LOG(level, "updtopt", __VA_ARGS__)

namespace {

constexpr unsigned kOptionsSize = 2048;  // file read, decoded cipher text and plaintext
constexpr unsigned kPathSize = 260;
constexpr unsigned kKeySize = 16;

// Bytes that held secret text, wiped when they go.
class SecretBuffer {
public:
    explicit SecretBuffer(size_t size) : m_bytes(static_cast<char*>(calloc(size, 1))), m_size(size) {}
    ~SecretBuffer()
    {
        if (m_bytes != nullptr)
            explicit_bzero(m_bytes, m_size);
        free(m_bytes);
    }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    char* get() { return m_bytes; }
    bool ok() const { return m_bytes != nullptr; }

private:
    char* m_bytes;
    size_t m_size;
};

void Wipe(std::string& text)
{
    if (!text.empty())
        explicit_bzero(&text[0], text.size());
    text.clear();
}

// The result of a pointer form of GetInfoOfGivenKey, freed after each key.
template <class T>
class KeyResult {
public:
    KeyResult() = default;
    ~KeyResult() { free(m_value); }
    KeyResult(const KeyResult&) = delete;
    KeyResult& operator=(const KeyResult&) = delete;
    T** out() { return &m_value; }
    T value() const { return *m_value; }

private:
    T* m_value = nullptr;
};

// A text holding a NUL is bad input: every reader after this one takes it as a C string
// and would see, and log, only the part before the NUL.
bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The proxy answer's first text holding a NUL, by its key, or nullptr. The texts are read
// in place, so no copy of the password is left behind; a top level that is not an object
// throws to the caller.
const char* ProxyTextHoldingNul(const Json::Value& root)
{
    for (const char* key : {"username", "password", "host"}) {
        const Json::Value* value = root.find(key, key + strlen(key));
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value != nullptr && value->getString(&begin, &end) && std::find(begin, end, '\0') != end)
            return key;
    }
    return nullptr;
}

// Parses text into root; false for a failed parse or an empty top-level value.
bool ParseObject(const std::string& text, Json::Value& root)
{
    Json::Reader reader;
    return reader.parse(text, root, true) && !root.empty();
}

// The three pointer forms: one zeroed element allocated, the key converted into it.
template <class T, class Convert>
bool PointerForm(const char* key, const Json::Value* root, T** out, Convert convert)
{
    OPT_LOG(NEB_LOG_TRACE, "Entry");
    if (key == nullptr || root == nullptr || out == nullptr) {
        OPT_LOG(NEB_LOG_ERROR, "Invalid parameter.");
        return false;
    }
    if (root->empty()) {
        OPT_LOG(NEB_LOG_ERROR, "m_jsonKeyValue is Invalid.");
        return false;
    }
    *out = static_cast<T*>(calloc(1, sizeof(T)));
    if (*out == nullptr) {
        OPT_LOG(NEB_LOG_ERROR, "calloc failed.Error: %u.", static_cast<unsigned>(errno));
        return false;
    }
    **out = convert(*root, key);  // a failed conversion throws to the caller
    OPT_LOG(NEB_LOG_TRACE, "Exit.");
    return true;
}

}  // namespace

CUpdateOptions::CUpdateOptions()
    : m_bIsModeInet(false),
      m_bIsResumeOn(false),
      m_bUseInetTimeout(false),
      m_dwInetTimeout(0),
      m_bUseProxy(false),
      m_ushPort(80)
{
}

bool CUpdateOptions::GetInfoOfGivenKey(const char* key, const Json::Value* root, std::string& out)
{
    OPT_LOG(NEB_LOG_TRACE, "Entry");
    if (key == nullptr || root == nullptr) {
        OPT_LOG(NEB_LOG_ERROR, "Invalid parameter, Exit.");
        return false;
    }
    if (root->empty()) {
        OPT_LOG(NEB_LOG_ERROR, "m_jsonKeyValue is empty, Exit.");
        return false;
    }
    std::string value = root->get(key, "").asString();
    if (value.empty()) {
        OPT_LOG(NEB_LOG_ERROR, "%s key not found, Exit.", key);
        return false;
    }
    out.resize(value.size());
    out.assign(value);
    Wipe(value);
    OPT_LOG(NEB_LOG_TRACE, "Exit.");
    return true;
}

bool CUpdateOptions::GetInfoOfGivenKey(const char* key, const Json::Value* root, unsigned int** out)
{
    return PointerForm(key, root, out, [](const Json::Value& r, const char* k) {
        return static_cast<unsigned int>(r.get(k, 0).asUInt64());
    });
}

bool CUpdateOptions::GetInfoOfGivenKey(const char* key, const Json::Value* root, bool** out)
{
    return PointerForm(key, root, out, [](const Json::Value& r, const char* k) {
        return r.get(k, false).asBool();
    });
}

bool CUpdateOptions::GetInfoOfGivenKey(const char* key, const Json::Value* root, unsigned char** out)
{
    return PointerForm(key, root, out, [](const Json::Value& r, const char* k) {
        return static_cast<unsigned char>(r.get(k, 0).asInt());
    });
}

bool CUpdateOptions::GetReadableUCOptions(const char* text, unsigned textLen, char* out, unsigned outSize)
{
    OPT_LOG(NEB_LOG_TRACE, "Entry");
    if (text == nullptr || out == nullptr || textLen == 0 || outSize == 0) {
        OPT_LOG(NEB_LOG_ERROR, "Invalid input to function.");
        return false;
    }
    SecretBuffer decoded(kOptionsSize);
    unsigned long decodedLength = kOptionsSize;
    Base64 coder;
    if (!decoded.ok() || !coder.Decode(text, strnlen(text, textLen), decoded.get(), &decodedLength)) {
        OPT_LOG(NEB_LOG_ERROR, "Decoding data failed.");
        return false;
    }
    const char wrapped[] = UC_OPTIONS_WRAPPED_KEY_BYTES;
    SecretBuffer key(kKeySize);
    auto* keyBytes = reinterpret_cast<unsigned char*>(key.get());
    if (!key.ok() || !edkd(wrapped, sizeof wrapped, keyBytes, kKeySize)) {
        OPT_LOG(NEB_LOG_ERROR, "edkd failed");
        return false;
    }
    CBlowFish cipher;
    cipher.SetKey(keyBytes, static_cast<unsigned>(strnlen(key.get(), kKeySize)));
    memset(out, 0, outSize);
    if (!cipher.Decrypt(reinterpret_cast<const unsigned char*>(decoded.get()),
                        static_cast<unsigned>(decodedLength), reinterpret_cast<unsigned char*>(out), outSize)) {
        explicit_bzero(out, outSize);
        OPT_LOG(NEB_LOG_ERROR, "Decrypting data failed.");
        return false;
    }
    OPT_LOG(NEB_LOG_TRACE, "Exit");
    return true;
}

bool CUpdateOptions::ReadUCOptions(const char* path, char* out, unsigned outSize)
{
    OPT_LOG(NEB_LOG_TRACE, "Entry");
    if (path == nullptr || out == nullptr || outSize == 0) {
        OPT_LOG(NEB_LOG_ERROR, "Invalid input to function.");
        return false;
    }
    // Opened without blocking and read only as a regular file: a FIFO or a device in its
    // place would hold the engine-initialisation worker, and with it every stop.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        OPT_LOG(NEB_LOG_ERROR, "Unable to open tnt info file failed (Err = %u).", static_cast<unsigned>(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        OPT_LOG(NEB_LOG_ERROR, "tnt info file is not a regular file.");
        close(fd);
        return false;
    }
    // Only the first 2048 bytes count; the rest of a longer file is ignored.
    SecretBuffer text(kOptionsSize + 1);
    size_t got = 0;
    ssize_t n = 0;
    while (text.ok() && got < kOptionsSize &&
           ((n = read(fd, text.get() + got, kOptionsSize - got)) > 0 || (n < 0 && errno == EINTR)))
        got += n > 0 ? static_cast<size_t>(n) : 0;
    const int readError = n < 0 ? errno : 0;
    close(fd);
    if (!text.ok() || got == 0 || readError != 0) {
        OPT_LOG(NEB_LOG_ERROR, "Read tnt info file failed (Err = %u).", static_cast<unsigned>(readError));
        return false;
    }
    if (!GetReadableUCOptions(text.get(), static_cast<unsigned>(got), out, outSize)) {
        OPT_LOG(NEB_LOG_ERROR, "GetReadableUCOptions() failed.");
        return false;
    }
    OPT_LOG(NEB_LOG_TRACE, "Exit");
    return true;
}

bool CUpdateOptions::PopulateUpdtOptions()
{
    OPT_LOG(NEB_LOG_TRACE, "Entry");
    char path[kPathSize] = {};
    if (!GetModulePath(path, kPathSize)) {
        OPT_LOG(NEB_LOG_ERROR, "GetModulePath failed.");
        return false;
    }
    strncat(path, "ucopt.dat", kPathSize - 1 - strlen(path));
    return PopulateUpdtOptionsFrom(path);
}

bool CUpdateOptions::PopulateUpdtOptionsFrom(const char* path)
{
    SecretBuffer plain(kOptionsSize);
    if (!plain.ok() || !ReadUCOptions(path, plain.get(), kOptionsSize)) {
        OPT_LOG(NEB_LOG_ERROR, "ReadUCOptions failed, Exit.");
        return false;
    }
    try {
        if (!FetchDetailsFromNEB())
            OPT_LOG(NEB_LOG_ERROR, "failed to fetch proxy details.");
        std::string text(plain.get());
        Json::Value root;
        const bool parsed = ParseObject(text, root);
        Wipe(text);
        if (!parsed) {
            OPT_LOG(NEB_LOG_ERROR, "jrReader.parse() failed, Exit.");
            return false;
        }
        ReadOptionKeys(root);
    } catch (const std::exception&) {
        OPT_LOG(NEB_LOG_TRACE, "Exception occured in reading info");
        return false;
    }
    OPT_LOG(NEB_LOG_TRACE, "Exit.");
    return true;
}

// The four option keys; a value the JSON library cannot convert throws to the caller.
void CUpdateOptions::ReadOptionKeys(const Json::Value& root)
{
    {
        KeyResult<bool> inetMode;
        if (GetInfoOfGivenKey("inetmode", &root, inetMode.out())) {
            m_bIsModeInet = inetMode.value();
            OPT_LOG(NEB_LOG_INFO, "m_bIsModeInet is:%d", m_bIsModeInet ? 1 : 0);
        }
    }
    const Json::Value& urls = root["urllist"];
    if (urls.isArray()) {
        for (Json::ArrayIndex i = 0; i < urls.size(); ++i) {
            std::string url = urls.get(i, "").asString();
            if (HoldsNul(url))
                OPT_LOG(NEB_LOG_ERROR, "urllist entry %u holds a NUL, skipped.", i);
            else
                m_lstUpdateURLs.push_back(std::move(url));
        }
    }
    {
        KeyResult<bool> resume;
        if (GetInfoOfGivenKey("downloadresume", &root, resume.out())) {
            m_bIsResumeOn = resume.value();
            OPT_LOG(NEB_LOG_INFO, "m_bIsResumeOn is:%d", m_bIsResumeOn ? 1 : 0);
        }
    }
    KeyResult<unsigned int> timeout;
    if (GetInfoOfGivenKey("inettimeout_sec", &root, timeout.out())) {
        m_bUseInetTimeout = true;
        m_dwInetTimeout = timeout.value() * 1000u;  // wraps modulo 2^32, as the field does
        OPT_LOG(NEB_LOG_INFO, "m_dwInetTimeout is:%u", m_dwInetTimeout);
    }
}

bool CUpdateOptions::FetchDetailsFromNEB()
{
    OPT_LOG(NEB_LOG_TRACE, "Entry");
    char request[] = "{}";
    char* answer = nullptr;
    const int32_t rc = ProcessCommand(NEB_CMD_NEB_PROXY_DETAILS, request, &answer);
    if (rc != 0) {
        OPT_LOG(NEB_LOG_ERROR, "Error occured in process command %d", rc);
        return false;
    }
    if (answer == nullptr) {
        OPT_LOG(NEB_LOG_ERROR, "pszResponse found NULL");
        OPT_LOG(NEB_LOG_TRACE, "Exit");
        return true;
    }
    if (answer[0] == '\0') {
        OPT_LOG(NEB_LOG_TRACE, "Empty response");
        FreeResponse(answer);
        return false;
    }
    // The answer carries the password: copied, parsed, handed back at once, never logged.
    Json::Value root;
    bool parsed = false;
    try {
        std::string text(answer);
        FreeResponse(answer);
        answer = nullptr;
        parsed = ParseObject(text, root);
        Wipe(text);
    } catch (const std::exception&) {
        if (answer != nullptr)
            FreeResponse(answer);
        parsed = false;
    }
    if (!parsed) {
        OPT_LOG(NEB_LOG_ERROR, "jrReader.parse() failed, Exit.");
        return false;
    }
    try {
        // Refused whole, before any field changes, like an answer that does not parse.
        if (const char* key = ProxyTextHoldingNul(root)) {
            OPT_LOG(NEB_LOG_ERROR, "%s holds a NUL, Exit.", key);
            return false;
        }
        ReadProxyKeys(root);
    } catch (const std::exception&) {
        OPT_LOG(NEB_LOG_TRACE, "Exception occured in reading info");
        return false;
    }
    OPT_LOG(NEB_LOG_TRACE, "Exit");
    return true;
}

// The proxy keys in their order; a missing or empty text keeps the field's earlier value.
void CUpdateOptions::ReadProxyKeys(const Json::Value& root)
{
    {
        KeyResult<unsigned int> port;
        if (GetInfoOfGivenKey("port", &root, port.out())) {
            m_ushPort = static_cast<uint16_t>(port.value());
            OPT_LOG(NEB_LOG_INFO, "m_ushPort is:%d", m_ushPort);
        }
    }
    if (GetInfoOfGivenKey("username", &root, m_strProxyUser) && !m_strProxyUser.empty())
        OPT_LOG(NEB_LOG_INFO, "m_strProxyUser is:%s", UserForLog(m_strProxyUser).c_str());
    GetInfoOfGivenKey("password", &root, m_strProxyPass);
    if (GetInfoOfGivenKey("host", &root, m_strProxyServer) && !m_strProxyServer.empty())
        OPT_LOG(NEB_LOG_INFO, "m_strProxyServer is:%s", UrlForLog(m_strProxyServer).c_str());
    if (!m_strProxyServer.empty() && m_ushPort != 0)
        m_bUseProxy = true;
}
