// Every forwarding export in one table: null arguments, unresolved and unsubscribed services,
// the translation of the services' codes, and the bytes of each record as the stand-in
// service receives them. Each test runs in a process of its own (ctest), so each starts with
// nothing subscribed.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nebint/nebint.h"
#include "tests/nebint/nebint_test_support.h"

using namespace nebtest;

namespace {

using Bytes = std::string;

Bytes Pointer(const void* p) { return Bytes(reinterpret_cast<const char*>(&p), sizeof p); }
Bytes Int32(int32_t value) { return Bytes(reinterpret_cast<const char*>(&value), sizeof value); }
Bytes Zeros(size_t count) { return Bytes(count, '\0'); }

enum class Service { DeviceIdentity, Communication };

// The arguments of one call: pointer arguments in order (an out argument included), and the
// 32-bit integer where the export takes one.
struct Args {
    void* p[4];
    int32_t n;
};

struct ForwarderCase {
    std::string name;   // the export
    std::string entry;  // the service's entry point it calls
    Service service;
    int pointers;       // pointer arguments; none may be null
    std::function<int32_t(const Args&)> call;
    // What the service must have received for these arguments.
    std::function<void(const Args&, const standin_call&)> expectReceived;
};

const char kRequest[] = "{\"request\":1}";

std::function<void(const Args&, const standin_call&)> Records(
    std::function<std::vector<Bytes>(const Args&)> expected)
{
    return [expected](const Args& args, const standin_call& call) {
        const std::vector<Bytes> records = expected(args);
        ASSERT_EQ(call.blobs_count, static_cast<int>(records.size()));
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(Bytes(reinterpret_cast<const char*>(call.blobs[i]), call.blob_sizes[i]),
                      records[i])
                << "record " << i;
    };
}

// Local-UI and self-protection exports, by argument list: p pointer, i int32, o out value.
int32_t CallByShape(void* function, const std::string& shape, const Args& a)
{
    using P = const void*;
    using O = int32_t*;
    if (shape.empty())
        return reinterpret_cast<int32_t (*)()>(function)();
    if (shape == "p")
        return reinterpret_cast<int32_t (*)(P)>(function)(a.p[0]);
    if (shape == "pp")
        return reinterpret_cast<int32_t (*)(P, P)>(function)(a.p[0], a.p[1]);
    if (shape == "ppp")
        return reinterpret_cast<int32_t (*)(P, P, P)>(function)(a.p[0], a.p[1], a.p[2]);
    if (shape == "pppp")
        return reinterpret_cast<int32_t (*)(P, P, P, P)>(function)(a.p[0], a.p[1], a.p[2], a.p[3]);
    if (shape == "pi")
        return reinterpret_cast<int32_t (*)(P, int32_t)>(function)(a.p[0], a.n);
    if (shape == "pip")
        return reinterpret_cast<int32_t (*)(P, int32_t, P)>(function)(a.p[0], a.n, a.p[1]);
    if (shape == "ppi")
        return reinterpret_cast<int32_t (*)(P, P, int32_t)>(function)(a.p[0], a.p[1], a.n);
    if (shape == "o")
        return reinterpret_cast<int32_t (*)(O)>(function)(static_cast<O>(a.p[0]));
    if (shape == "po")
        return reinterpret_cast<int32_t (*)(P, O)>(function)(a.p[0], static_cast<O>(a.p[1]));
    ADD_FAILURE() << "no shape " << shape;
    return -1;
}

ForwarderCase ByShape(const char* name, const std::string& shape)
{
    void* function = dlsym(RTLD_DEFAULT, name);
    int pointers = 0;
    for (char kind : shape)
        pointers += kind != 'i';
    return {name, std::string("RPC") + name, Service::Communication, pointers,
            [function, shape](const Args& a) { return CallByShape(function, shape, a); },
            Records([shape](const Args& a) {
                // The record: pointers as 8 bytes, integers as 4, in order, no padding; a
                // query adds the address of a zero-filled 32-bit value.
                Bytes record;
                bool query = false;
                int next = 0;
                for (char kind : shape) {
                    if (kind == 'p')
                        record += Pointer(a.p[next++]);
                    else if (kind == 'i')
                        record += Int32(a.n);
                    else {
                        query = true;
                        ++next;
                    }
                }
                std::vector<Bytes> records;
                if (!record.empty())
                    records.push_back(record);
                if (query)
                    records.push_back(Zeros(4));
                return records;
            })};
}

tagCSCONFIG Config(int32_t n)
{
    tagCSCONFIG config;
    std::memset(&config, 'G', sizeof config);  // bytes after the text's zero are not passed on
    std::strcpy(config.szText, "courier-config");
    config.nValue1 = n;
    config.nValue2 = -n;
    config.nValue3 = 7;
    config.nValue4 = 0x7fffffff;
    return config;
}

std::vector<ForwarderCase> Table()
{
    std::vector<ForwarderCase> table = {
        {"ProcessCommand", "RPCProcessCommand", Service::Communication, 1,
         [](const Args& a) { return ProcessCommand(a.n, kRequest, static_cast<char**>(a.p[0])); },
         Records([](const Args& a) -> std::vector<Bytes> {
             return {Zeros(4) + Pointer(a.p[0]), Int32(a.n) + Pointer(kRequest)};
         })},
        {"SendData", "RPCSendData", Service::Communication, 3,
         [](const Args& a) { return SendData(a.p[0], a.p[1], a.p[2]); },
         Records([](const Args& a) -> std::vector<Bytes> {
             return {Pointer(a.p[0]) + Pointer(a.p[1]), Zeros(4) + Pointer(a.p[2])};
         })},
        {"FetchData", "RPCFetchData", Service::Communication, 3,
         [](const Args& a) { return FetchData(a.p[0], a.p[1], a.p[2]); },
         Records([](const Args& a) -> std::vector<Bytes> {
             return {Pointer(a.p[0]) + Pointer(a.p[2]), Zeros(4) + Pointer(a.p[1])};
         })},
        {"ConfigureCS", "RPCConfigureCS", Service::Communication, 0,
         [](const Args& a) { return ConfigureCS(Config(a.n)); },
         Records([](const Args& a) -> std::vector<Bytes> {
             Bytes text("courier-config");
             text.resize(1024, '\0');
             return {text + Int32(a.n) + Int32(-a.n) + Int32(7) + Int32(0x7fffffff)};
         })},
        {"SendTelemetry", "RPCSendTelemetry", Service::Communication, 2,
         [](const Args& a) { return SendTelemetry(a.p[0], a.p[1]); },
         Records([](const Args& a) -> std::vector<Bytes> {
             return {Pointer(a.p[0]) + Pointer(a.p[1])};
         })},
        {"SendLogs", "RPCSendLogs", Service::Communication, 2,
         [](const Args& a) { return SendLogs(a.p[0], a.p[1]); },
         Records([](const Args& a) -> std::vector<Bytes> {
             return {Pointer(a.p[0]) + Pointer(a.p[1]), Zeros(16)};
         })},
        {"GetTenantID", "RPCGetTenantID", Service::Communication, 1,
         [](const Args& a) { return GetTenantID(a.p[0]); },
         Records([](const Args& a) -> std::vector<Bytes> { return {Zeros(4) + Pointer(a.p[0])}; })},
        {"GetUDIFromVA", "RPCGetUDIFromVA", Service::Communication, 1,
         [](const Args& a) { return GetUDIFromVA(static_cast<char*>(a.p[0])); },
         Records([](const Args&) -> std::vector<Bytes> { return {Zeros(516)}; })},
        {"GetUDI", "GeneratUDI", Service::DeviceIdentity, 1,
         [](const Args& a) { return GetUDI(static_cast<char*>(a.p[0]), 64); },
         [](const Args& a, const standin_call& call) {
             ASSERT_EQ(call.pointers_count, 1);
             EXPECT_EQ(call.pointers[0], a.p[0]);
             EXPECT_EQ(call.numbers[0], 64);
         }},
        {"GetDeviceDetails", "GetDevDetails", Service::DeviceIdentity, 1,
         [](const Args& a) { return GetDeviceDetails(a.p[0]); },
         [](const Args& a, const standin_call& call) {
             ASSERT_EQ(call.pointers_count, 1);
             EXPECT_EQ(call.pointers[0], a.p[0]);
         }},
    };
    const std::vector<std::pair<const char*, const char*>> shapes = {
        {"RegisterClientForLUI", "ppp"},
        {"DeregisterClientForLUI", "p"},
        {"ReloadClientLUIInfo", "ppp"},
        {"UpdateClientStateInfo", "pip"},
        {"UpdateClientVersionInfo", "pp"},
        {"DisplayClientNotificationWithDesc", "pp"},
        {"DisplayClientNotificationWithDescAndInfo", "ppp"},
        {"DisplayClientNotificationWithYesNoButtons", "pppp"},
        {"SetClientMenuItemStateEnabled", "ppi"},
        {"SetClientMenuItemStateInProgress", "ppi"},
        {"SetClientCLIOptionStateEnabled", "ppi"},
        {"SetClientCLIOptionStateInProgress", "ppi"},
        {"RegisterClientForVASP", "pp"},
        {"DeregisterClientForVASP", "p"},
        {"ReloadClientConfigForVASP", "pp"},
        {"IsVASPEnabled", "o"},
        {"IsVASPEnabledForClient", "po"},
        {"EnableVASP", ""},
        {"DisableVASP", ""},
        {"EnableVASPForClient", "p"},
        {"DisableVASPForClient", "p"},
        {"TrustProcessByPid", "pi"},
        {"UntrustProcessByPid", "pi"},
        {"TrustProcessesInDirectory", "ppi"},
        {"UntrustProcessesInDirectory", "ppi"},
        {"TrustProcessesByPath", "pp"},
        {"UntrustProcessesByPath", "pp"},
        {"ProtectDirectory", "ppi"},
        {"UnprotectDirectory", "ppi"},
        {"ProtectFilepath", "pp"},
        {"UnprotectFilepath", "pp"},
        {"ExcludeDirectoryFromProtection", "ppi"},
        {"UnexcludeDirectoryFromProtection", "ppi"},
        {"ExcludeFilepathFromProtection", "pp"},
        {"UnexcludeFilepathFromProtection", "pp"},
        {"ProtectProcessByPid", "pi"},
        {"UnprotectProcessByPid", "pi"},
        {"ProtectProcessesInDirectory", "ppi"},
        {"UnprotectProcessesInDirectory", "ppi"},
        {"ProtectProcessesByPath", "pp"},
        {"UnprotectProcessesByPath", "pp"},
        {"IsVASPRunning", "o"},
    };
    for (const auto& [name, shape] : shapes)
        table.push_back(ByShape(name, shape));
    return table;
}

class Forwarders : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin_reset();
        for (int i = 0; i < 4; ++i)
            args.p[i] = slots[i];
        args.n = -1234567;
    }

    void SubscribeServices()
    {
        ASSERT_EQ(Subscribe(NEB_SERVICE_LOGGER, ""), 0);
        ASSERT_EQ(SubscribeV2(NEB_SERVICE_UDI, kPassphrase, ""), 0);
        ASSERT_EQ(SubscribeV2(NEB_SERVICE_COMMUNICATION, kPassphrase, kProductId), 0);
    }

    // A command's answer goes back to the service.
    void ReleaseAnswer(const ForwarderCase& c)
    {
        if (c.name != "ProcessCommand")
            return;
        char*& answer = *reinterpret_cast<char**>(slots[0]);
        FreeResponse(answer);
        answer = nullptr;
    }

    const std::vector<ForwarderCase> table = Table();
    alignas(8) char slots[4][512] = {};
    Args args{};
};

TEST_F(Forwarders, TableCoversEveryExportAndNothingElseIsExported)
{
    std::set<std::string> expected = {"Subscribe",      "SubscribeV2", "UnSubscribe",
                                      "RegisterNotificationCallback", "WriteLog",
                                      "WriteCustomLog", "SetConfig",   "FreeResponse",
                                      "IsPhysicalMachine"};
    for (const ForwarderCase& c : table) {
        EXPECT_NE(dlsym(RTLD_DEFAULT, c.name.c_str()), nullptr) << c.name;
        expected.insert(c.name);
    }
    std::set<std::string> exported;
    FILE* nm = popen("nm -D --defined-only '" UC_PRODUCT_DIR "/libnebint.so'", "r");
    ASSERT_NE(nm, nullptr);
    char address[64], type[8], name[256];
    while (std::fscanf(nm, "%63s %7s %255s", address, type, name) == 3)
        exported.insert(name);
    EXPECT_EQ(pclose(nm), 0);
    EXPECT_EQ(exported, expected);
}

TEST_F(Forwarders, AnswerNotResolvedBeforeAnySubscription)
{
    for (const ForwarderCase& c : table) {
        EXPECT_EQ(c.call(args), NEB_SUB_ERR_GETPROCADDR) << c.name;
        if (c.pointers > 0) {
            Args missing = args;
            missing.p[0] = nullptr;
            EXPECT_EQ(c.call(missing), NEB_SUB_ERR_NULL_POINTER) << c.name;
        }
    }
    EXPECT_EQ(standin_call_count(), 0);
}

TEST_F(Forwarders, NullArgumentAnswers6AndCallsNothing)
{
    SubscribeServices();
    for (const ForwarderCase& c : table) {
        for (int i = 0; i < c.pointers; ++i) {
            Args missing = args;
            missing.p[i] = nullptr;
            EXPECT_EQ(c.call(missing), NEB_SUB_ERR_NULL_POINTER) << c.name << " pointer " << i;
        }
        EXPECT_EQ(standin_count(c.entry.c_str()), 0) << c.name;
    }
}

TEST_F(Forwarders, AnswerNotSubscribedAfterUnSubscribe)
{
    SubscribeServices();
    ASSERT_EQ(UnSubscribe(NEB_SERVICE_UDI), 0);
    ASSERT_EQ(UnSubscribe(NEB_SERVICE_COMMUNICATION), 0);
    for (const ForwarderCase& c : table) {
        // Device identity answers 3 for both; communication tells "not subscribed" apart.
        const int expected = c.service == Service::Communication ? NEB_SUB_ERR_NOT_SUBSCRIBED
                                                                 : NEB_SUB_ERR_GETPROCADDR;
        EXPECT_EQ(c.call(args), expected) << c.name;
        EXPECT_EQ(standin_count(c.entry.c_str()), 0) << c.name;
    }
}

TEST_F(Forwarders, TranslateTheServicesCodes)
{
    SubscribeServices();
    const std::vector<std::pair<int, int>> communication = {
        {0, 0}, {651, NEB_SUB_ERR_RPC_651}, {652, NEB_SUB_ERR_RPC_652},
        {653, NEB_SUB_ERR_RPC_653}, {700, 700}, {1, 1}};
    const std::vector<std::pair<int, int>> deviceIdentity = {
        {0, 0}, {101, NEB_SUB_ERR_UDI_101}, {102, NEB_SUB_ERR_CALLER_NOT_AUTH}, {9, 9}};
    for (const ForwarderCase& c : table) {
        for (const auto& [answer, expected] :
             c.service == Service::Communication ? communication : deviceIdentity) {
            standin_set_answer(c.entry.c_str(), answer);
            EXPECT_EQ(c.call(args), expected) << c.name << " answered " << answer;
            ReleaseAnswer(c);
            if (answer == 0)
                continue;
            // The failure line shows the translated code.
            const std::string code = ":" + std::to_string(expected) + ")";
            bool shown = false;
            for (const LogLine& line : LoggedLines())
                shown |= line.function == c.name && line.level == 0 &&
                         line.text.size() >= code.size() &&
                         line.text.compare(line.text.size() - code.size(), code.size(), code) == 0;
            EXPECT_TRUE(shown) << c.name << " answered " << answer;
        }
    }
}

TEST_F(Forwarders, ServiceReceivesTheRecordsByteForByte)
{
    SubscribeServices();
    for (const ForwarderCase& c : table) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(args), 0);
        const standin_call* received = standin_last(c.entry.c_str());
        ASSERT_NE(received, nullptr);
        c.expectReceived(args, *received);
        ReleaseAnswer(c);
    }
    // A null request text goes out as a null pointer in the command record.
    char* answer = nullptr;
    ASSERT_EQ(ProcessCommand(1004, nullptr, &answer), 0);
    const standin_call* command = standin_last("RPCProcessCommand");
    EXPECT_EQ(command->texts[0], nullptr);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(command->blobs[1]), 12),
              Int32(1004) + Pointer(nullptr));
    FreeResponse(answer);
}

TEST_F(Forwarders, QueryValueReachesTheCallerOnlyOnSuccess)
{
    SubscribeServices();
    const char client[] = "client";
    struct Query {
        const char* entry;
        std::function<int32_t(int32_t*)> call;
    };
    const std::vector<Query> queries = {
        {"RPCIsVASPEnabled", [](int32_t* value) { return IsVASPEnabled(value); }},
        {"RPCIsVASPEnabledForClient",
         [&](int32_t* value) { return IsVASPEnabledForClient(client, value); }},
        {"RPCIsVASPRunning", [](int32_t* value) { return IsVASPRunning(value); }},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(q.entry);
        standin_set_answer((std::string(q.entry) + ".value").c_str(), 42);
        int32_t value = -5;
        EXPECT_EQ(q.call(&value), 0);
        EXPECT_EQ(value, 42);
        standin_set_answer(q.entry, 653);
        value = -5;
        EXPECT_EQ(q.call(&value), NEB_SUB_ERR_RPC_653);
        EXPECT_EQ(value, -5);
    }
}

TEST_F(Forwarders, GetUDIFromVACopiesBothIdentifiersOnlyOnSuccess)
{
    SubscribeServices();
    const std::string longId(300, 'L');
    standin_set_text("RPCGetUDIFromVA.first", "first-identifier");
    standin_set_text("RPCGetUDIFromVA.second", longId.c_str());
    char buffer[512];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(GetUDIFromVA(buffer), 0);
    EXPECT_STREQ(buffer, "first-identifier");
    EXPECT_EQ(std::string(buffer + 256), std::string(255, 'L'));

    // Identifiers without their terminating zero: each stays within its 256 bytes.
    char guarded[600];
    std::memset(guarded, 'x', sizeof guarded);
    standin_set_answer("RPCGetUDIFromVA.unterminated", 1);
    ASSERT_EQ(GetUDIFromVA(guarded), 0);
    standin_set_answer("RPCGetUDIFromVA.unterminated", 0);
    EXPECT_EQ(Bytes(guarded, 256), Bytes(255, 'f') + Zeros(1));
    EXPECT_EQ(Bytes(guarded + 256, 256), Bytes(255, 'L') + Zeros(1));
    EXPECT_EQ(Bytes(guarded + 512, sizeof guarded - 512), Bytes(sizeof guarded - 512, 'x'));

    std::memset(buffer, 'x', sizeof buffer);
    standin_set_answer("RPCGetUDIFromVA", 652);
    EXPECT_EQ(GetUDIFromVA(buffer), NEB_SUB_ERR_RPC_652);
    EXPECT_EQ(Bytes(buffer, sizeof buffer), Bytes(512, 'x'));
}

TEST_F(Forwarders, CommandAnswersGoBackThroughFreeResponse)
{
    SubscribeServices();
    standin_set_text("RPCProcessCommand.1003", "{\"ProxyServer\":\"\"}");
    char* answer = nullptr;
    ASSERT_EQ(ProcessCommand(NEB_CMD_NEB_PROXY_DETAILS, "{}", &answer), 0);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "{\"ProxyServer\":\"\"}");
    FreeResponse(answer);
    FreeResponse(nullptr);
    EXPECT_EQ(standin_count("RPCFreeResponse"), 1);
    EXPECT_EQ(standin_handed_out(), 1);
    EXPECT_EQ(standin_taken_back(), 1);

    // After UnSubscribe nothing reaches the service.
    ASSERT_EQ(ProcessCommand(NEB_CMD_NEB_RESTART_UC, "{UC restart}", &answer), 0);
    ASSERT_EQ(UnSubscribe(NEB_SERVICE_COMMUNICATION), 0);
    FreeResponse(answer);
    EXPECT_EQ(standin_count("RPCFreeResponse"), 1);
    EXPECT_EQ(standin_unknown_frees(), 0);
}

TEST_F(Forwarders, ConfigureCSCutsAnUnterminatedTextTo1023Characters)
{
    SubscribeServices();
    tagCSCONFIG config;
    std::memset(&config, 'a', sizeof config.szText);
    config.nValue1 = config.nValue2 = config.nValue3 = config.nValue4 = 1;
    ASSERT_EQ(ConfigureCS(config), 0);
    const standin_call* received = standin_last("RPCConfigureCS");
    ASSERT_EQ(received->blob_sizes[0], 1040u);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(received->blobs[0]), 1024),
              Bytes(1023, 'a') + Zeros(1));
}

TEST_F(Forwarders, GetUDIWantsARoomyBufferAndFillsIt)
{
    SubscribeServices();
    char buffer[64] = {};
    EXPECT_EQ(GetUDI(buffer, 0), NEB_SUB_ERR_NULL_POINTER);
    EXPECT_EQ(standin_count("GeneratUDI"), 0);
    ASSERT_EQ(GetUDI(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "STANDIN-UDI-0001");
}

TEST_F(Forwarders, IsPhysicalMachineAnswers0AndNeverCallsTheService)
{
    ASSERT_EQ(Subscribe(NEB_SERVICE_LOGGER, ""), 0);
    EXPECT_EQ(IsPhysicalMachine(), 0);
    EXPECT_TRUE(Logged("IsPhysicalMachine", "Error Occurred:NEB_SUB_ERR_GETPROCADDR (ErrorCode:3)", 0));
    ASSERT_EQ(SubscribeV2(NEB_SERVICE_UDI, kPassphrase, ""), 0);
    standin_set_answer("IsPhysicallMachine", 1);
    EXPECT_EQ(IsPhysicalMachine(), 0);
    EXPECT_EQ(standin_count("IsPhysicallMachine"), 0);
}

}  // namespace
