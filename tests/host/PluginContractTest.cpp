// What every plug-in library owes a host at the binary interface: exactly its two entry
// points exported, no effect for a host without a VST version, no exception out of the
// entry function, and a well-formed record.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostTestSupport.h"

using namespace vkr::host;
using namespace vkr::test;

namespace {

using Entry = AEffect* (*)(audioMasterCallback);

// The library's defined dynamic symbols, as nm lists them.
std::set<std::string> exportedSymbols(const std::string& path) {
    FILE* pipe = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run nm");
    std::set<std::string> symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string address, type, name;
        if (in >> address >> type >> name)
            symbols.insert(name);
    }
    if (pclose(pipe) != 0)
        throw std::runtime_error("nm failed on " + path);
    return symbols;
}

// The library opened directly, for calling its entry functions with a host of the test's.
class Library {
public:
    explicit Library(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle)
            throw std::runtime_error(dlerror());
    }
    ~Library() { dlclose(handle); }
    Entry entry(const char* name) { return reinterpret_cast<Entry>(dlsym(handle, name)); }

private:
    void* handle;
};

std::vector<VstInt32> calls;

VstIntPtr versionlessHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    calls.push_back(opcode);
    return 0;
}

VstIntPtr throwingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterVersion)
        return kVstVersion;
    throw std::runtime_error("a host that throws");
}

class PluginContractTest : public testing::TestWithParam<std::string> {};

TEST_P(PluginContractTest, ExportsOnlyItsEntryPoints) {
    EXPECT_EQ(exportedSymbols(GetParam()), (std::set<std::string>{"VSTPluginMain", "main"}));
}

TEST_P(PluginContractTest, BothEntryPointsBuildAWellFormedEffect) {
    Library library(GetParam());
    for (const char* name : {"VSTPluginMain", "main"}) {
        SCOPED_TRACE(name);
        Entry entry = library.entry(name);
        ASSERT_NE(entry, nullptr);
        AEffect* e = entry(VstPlugin::hostCallback);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->magic, kEffectMagic);
        EXPECT_TRUE(e->dispatcher && e->process && e->setParameter && e->getParameter &&
                    e->processReplacing && e->processDoubleReplacing);
        EXPECT_TRUE(e->flags & effFlagsCanReplacing);
        EXPECT_EQ(e->ioRatio, 1.0f);
        EXPECT_GE(e->numParams, 0);
        EXPECT_GE(e->numInputs, 1);
        EXPECT_GE(e->numOutputs, 1);
        EXPECT_EQ(e->dispatcher(e, effGetVstVersion, 0, 0, nullptr, 0.0f), kVstVersion);
        EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
    }
}

TEST_P(PluginContractTest, HostWithoutVersionGetsNoEffect) {
    Library library(GetParam());
    calls.clear();
    EXPECT_EQ(library.entry("VSTPluginMain")(versionlessHost), nullptr);
    EXPECT_EQ(calls, std::vector<VstInt32>{audioMasterVersion});
    EXPECT_EQ(library.entry("VSTPluginMain")(nullptr), nullptr);
}

// A host whose callback throws: the exception must not come back out of the entry
// function; whether an effect is built depends on whether the plug-in called back.
TEST_P(PluginContractTest, ThrowingHostCallbackStaysInside) {
    Library library(GetParam());
    AEffect* e = nullptr;
    EXPECT_NO_THROW(e = library.entry("VSTPluginMain")(throwingHost));
    if (e) {
        EXPECT_NO_THROW(e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f));
        e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
}

VKR_HOST_TEST_SUITE(PluginContractTest);

} // namespace
