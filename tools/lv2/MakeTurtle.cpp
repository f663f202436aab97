// Writes the LV2 bundle's Turtle files for the preamp: manifest.ttl and NAME.ttl, from
// the effect itself (its audio inputs and outputs, its version) and the description of its
// parameters that the VST face shows too.
//   lv2-turtle BUNDLE_FOLDER LIBRARY_FILE_NAME LICENSE_URI    (NAME: the library's, less .so)

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "ParameterInfo.h"
#include "VkrVST2Effect.h"
#include "lv2/Turtle.h"

using vkr::lv2::BundleDescription;
using vkr::lv2::PortDescription;

namespace {

// The effect calls this back as it would a plug-in host. Only the version query gets a real
// answer; every other opcode gets 0.
VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

BundleDescription describe(const std::string& binary, const std::string& license) {
    // The cast is unchecked, so the factory must return a VkrVST2Effect or null. The pointer owns
    // the effect until the description is complete.
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    if (!effect)
        throw std::runtime_error("the effect cannot be built");
    BundleDescription b;
    b.uri = PluginIdentity::uri;
    b.uiUri = PluginIdentity::uiUri;
    b.name = PluginIdentity::name;
    b.maker = PluginIdentity::maker;
    b.license = license;
    // The LV2 version is the VST face's vendor version (even: a release), micro version 0.
    AEffect& record = *effect->getAeffect();
    b.minorVersion = static_cast<int>(record.dispatcher(&record, effGetVendorVersion, 0, 0, nullptr, 0.0f));
    b.microVersion = 0;
    b.pluginClass = "lv2:SimulatorPlugin";
    b.binary = binary;
    // Only the last dot and what follows are cut: "a.b.so" gives "a.b.ttl". A name without a dot
    // is kept whole and gets the suffix.
    b.turtle = binary.substr(0, binary.rfind('.')) + ".ttl";
    const char* sides[] = {"l", "r"};
    const char* sideNames[] = {"Left", "Right"};
    // Ports are listed as audio inputs, audio outputs, then parameters. With two inputs and two
    // outputs, the first parameter is at position 4, counting from 0.
    for (int output = 0; output < 2; ++output) {
        const int count = output ? record.numOutputs : record.numInputs;
        for (int c = 0; c < count; ++c) {
            PortDescription p;
            p.type = output ? PortDescription::Type::AudioOutput : PortDescription::Type::AudioInput;
            // Exactly two channels give in_l and in_r; any other count is numbered from 1, so a
            // single input becomes in_1, "In 1".
            const std::string side = count == 2 ? sides[c] : std::to_string(c + 1);
            p.symbol = std::string(output ? "out_" : "in_") + side;
            p.name = std::string(output ? "Out " : "In ") + (count == 2 ? sideNames[c] : side);
            b.ports.push_back(p);
        }
    }
    for (const ParameterInfo& info : describeParameters(*effect->getControls())) {
        PortDescription p;
        p.symbol = info.symbol;
        p.name = info.name;
        p.defaultValue = info.defaultValue;
        p.minimum = info.minimum;
        p.maximum = info.maximum;
        // At most one of these two flags is set; any other kind leaves both false.
        p.toggled = info.kind == ParameterKind::Toggle;
        p.enumeration = info.kind == ParameterKind::Enumeration;
        for (const ParameterInfo::State& s : info.states)
            p.scalePoints.push_back({s.text, s.value});
        b.ports.push_back(p);
    }
    return b;
}

void write(const std::string& path, const std::string& text) {
    // Binary mode keeps line ends the same on every platform. An existing file is replaced, but a
    // missing folder is not created.
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so the test below also catches errors that appear only then,
    // such as a full disk.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lv2-turtle BUNDLE_FOLDER LIBRARY_FILE_NAME LICENSE_URI\n");
        return 2;
    }
    try {
        // The description is complete before any file is opened, so a failure here leaves the
        // bundle untouched.
        const BundleDescription b = describe(argv[2], argv[3]);
        const std::string folder = argv[1];
        write(folder + "/manifest.ttl", vkr::lv2::manifestTurtle(b));
        write(folder + "/" + b.turtle, vkr::lv2::pluginTurtle(b));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lv2-turtle: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "lv2-turtle: the effect cannot be built\n");
        return 1;
    }
    return 0;
}
