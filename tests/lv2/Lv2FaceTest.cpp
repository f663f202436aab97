// The LV2 face in lilv: the bundle is discovered on LV2_PATH, its ports read as the parameter
// descriptions say, and the demo phrase through it equals the VST face's rendering by the
// offline host to the bit; Debian's lv2file renders the same through the bundle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Lv2TestSupport.h"
#include "host/SoundFile.h"
#include "lv2/Lv2Effect.h"
#include <lv2/ui/ui.h>
#include "support/ScratchFolder.h"

using namespace vkr::test;
using vkr::bench::Lv2Host;
using vkr::host::SoundFile;

namespace {

constexpr uint32_t block = 512;

struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> interleaved;
};

Audio readAudio(const std::string& path) {
    SoundFile file = SoundFile::read(path);
    Audio a{file.rate(), file.channels(), std::vector<float>(static_cast<size_t>(file.frames() * file.channels()))};
    const std::int64_t got = file.readFrames(a.interleaved.data(), file.frames());
    EXPECT_EQ(got, file.frames()) << path;
    return a;
}

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The demo's plucked phrase, in stereo: the right channel a softer copy of the left.
std::string demoPhrase(const ScratchFolder& folder) {
    const std::string mono = folder.file("mono.wav"), stereo = folder.file("phrase.wav");
    run("bash '" VKR_DEMO_INPUT "' '" + mono + "' >/dev/null");
    run("sox '" + mono + "' -c 2 -e floating-point -b 32 '" + stereo + "' remix 1 1v0.7");
    return stereo;
}

// The file through the LV2 face, block by block, the controls set before activation (or,
// as lv2file sets them, after it), the effect told the block length (or none).
Audio renderLv2(const Audio& in, const std::map<std::string, float>& controls, uint32_t frames,
                bool controlsFirst = true, bool toldBlockLength = true) {
    Lv2Host host(PluginIdentity::uri, in.rate, frames, lv2Bundle, false, toldBlockLength);
    if (!controlsFirst)
        host.activate();
    for (const auto& [symbol, value] : controls)
        host.control(symbol) = value;
    host.activate();
    const size_t length = in.interleaved.size() / 2;
    Audio out{in.rate, 2, std::vector<float>(in.interleaved.size())};
    for (size_t at = 0; at < length; at += frames) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(frames, length - at));
        for (uint32_t i = 0; i < n; ++i)
            for (size_t c = 0; c < 2; ++c)
                host.input(c)[i] = in.interleaved[(at + i) * 2 + c];
        host.run(n);
        for (uint32_t i = 0; i < n; ++i)
            for (size_t c = 0; c < 2; ++c)
                out.interleaved[(at + i) * 2 + c] = host.output(c)[i];
    }
    return out;
}

// The first frame and channel where two renderings differ, or "none".
std::string firstDifference(const Audio& a, const Audio& b) {
    if (a.interleaved.size() != b.interleaved.size())
        return "lengths " + std::to_string(a.interleaved.size()) + " and " + std::to_string(b.interleaved.size());
    for (size_t i = 0; i < a.interleaved.size(); ++i)
        if (std::memcmp(&a.interleaved[i], &b.interleaved[i], sizeof(float)) != 0)
            return "frame " + std::to_string(i / 2) + " channel " + std::to_string(i % 2) + ": " +
                   std::to_string(a.interleaved[i]) + " and " + std::to_string(b.interleaved[i]);
    return "none";
}

double rms(const Audio& a) {
    double sum = 0.0;
    for (float v : a.interleaved)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(a.interleaved.size(), 1)));
}

std::string nodeText(const LilvNode* node) { return node ? lilv_node_as_string(node) : ""; }

TEST(Lv2FaceTest, BundleIsFoundAndItsPortsReadAsDescribed) {
    // Found on LV2_PATH among whatever else is installed.
    setenv("LV2_PATH", std::filesystem::path(lv2Bundle).parent_path().c_str(), 1);
    Lv2Host host(PluginIdentity::uri, 48000.0, block);
    unsetenv("LV2_PATH");
    LilvWorld* world = host.lilvWorld();
    const LilvPlugin* plugin = host.description();
    auto uri = [&](const char* text) { return lilv_new_uri(world, text); };
    std::vector<LilvNode*> nodes;
    auto keep = [&](LilvNode* n) {
        nodes.push_back(n);
        return n;
    };

    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_EQ(nodeText(name), PluginIdentity::name);
    lilv_node_free(name);
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    EXPECT_EQ(nodeText(author), "Velkor Works");
    lilv_node_free(author);
    EXPECT_TRUE(lilv_plugin_has_feature(plugin, keep(uri(LV2_CORE__hardRTCapable))));
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(required);
    LilvNodes* minor = lilv_plugin_get_value(plugin, keep(uri(LV2_CORE__minorVersion)));
    ASSERT_EQ(lilv_nodes_size(minor), 1u);
    EXPECT_EQ(lilv_node_as_int(lilv_nodes_get_first(minor)), 1080); // the VST face's vendor version
    lilv_nodes_free(minor);
    LilvNodes* license = lilv_plugin_get_value(plugin, keep(uri("http://usefulinc.com/ns/doap#license")));
    EXPECT_EQ(lilv_nodes_size(license), 1u);
    lilv_nodes_free(license);

    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    EXPECT_EQ(nodeText(lilv_ui_get_uri(ui)), PluginIdentity::uiUri);
    EXPECT_TRUE(lilv_ui_is_a(ui, keep(uri(LV2_UI__X11UI))));
    lilv_uis_free(uis);

    const std::vector<ParameterInfo>& parameters = builtInParameters();
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), firstControlPort + parameters.size());
    LilvNode* audio = keep(uri(LV2_CORE__AudioPort));
    LilvNode* control = keep(uri(LV2_CORE__ControlPort));
    LilvNode* input = keep(uri(LV2_CORE__InputPort));
    LilvNode* output = keep(uri(LV2_CORE__OutputPort));
    LilvNode* toggled = keep(uri(LV2_CORE__toggled));
    LilvNode* enumeration = keep(uri(LV2_CORE__enumeration));
    const char* audioSymbols[] = {"in_l", "in_r", "out_l", "out_r"};
    for (uint32_t p = 0; p < firstControlPort; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, audio)) << p;
        EXPECT_TRUE(lilv_port_is_a(plugin, port, p < 2 ? input : output)) << p;
        EXPECT_EQ(nodeText(lilv_port_get_symbol(plugin, port)), audioSymbols[p]);
    }
    std::vector<float> minimum(firstControlPort + parameters.size()), maximum(minimum.size()), start(minimum.size());
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), start.data());
    for (size_t i = 0; i < parameters.size(); ++i) {
        const ParameterInfo& info = parameters[i];
        SCOPED_TRACE(info.name);
        const uint32_t index = firstControlPort + static_cast<uint32_t>(i);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, control));
        EXPECT_TRUE(lilv_port_is_a(plugin, port, input));
        EXPECT_EQ(nodeText(lilv_port_get_symbol(plugin, port)), info.symbol);
        LilvNode* portName = lilv_port_get_name(plugin, port);
        EXPECT_EQ(nodeText(portName), info.name);
        lilv_node_free(portName);
        EXPECT_EQ(start[index], info.defaultValue);
        EXPECT_EQ(minimum[index], 0.0f);
        EXPECT_EQ(maximum[index], 1.0f);
        EXPECT_EQ(lilv_port_has_property(plugin, port, toggled), info.kind == ParameterKind::Toggle);
        EXPECT_EQ(lilv_port_has_property(plugin, port, enumeration), info.kind == ParameterKind::Enumeration);
        std::map<float, std::string> points;
        LilvScalePoints* scale = lilv_port_get_scale_points(plugin, port);
        LILV_FOREACH (scale_points, s, scale) {
            const LilvScalePoint* point = lilv_scale_points_get(scale, s);
            points[lilv_node_as_float(lilv_scale_point_get_value(point))] = nodeText(lilv_scale_point_get_label(point));
        }
        lilv_scale_points_free(scale);
        std::map<float, std::string> states;
        for (const ParameterInfo::State& state : info.states)
            states[state.value] = state.text;
        EXPECT_EQ(points, states);
    }
    for (LilvNode* n : nodes)
        lilv_node_free(n);
}

// Two settings: the starting values, and the circuit stage at 4x with more gain and the tone
// stack before the tubes.
TEST(Lv2FaceTest, DemoPhraseEqualsTheVstFaceToTheBit) {
    ScratchFolder folder;
    const Audio phrase = readAudio(demoPhrase(folder));
    ASSERT_EQ(phrase.channels, 2);
    struct Setting {
        std::map<std::string, float> lv2;
        std::string vst;
    };
    const Setting settings[] = {
        {{}, ""},
        {{{"input", 0.7f}, {"gain", 0.8f}, {"cpu", 0.0f}, {"oversampling", 1.0f}, {"bass", 0.8f},
          {"treble", 0.25f}, {"eq_position", 1.0f}},
         "Input=0.7 Gain=0.8 CPU=0 Oversampling=1 Bass=0.8 Treble=0.25 EQ_Position=1"},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.vst.empty() ? "starting values" : s.vst);
        const std::string out = folder.file("vst.wav");
        run("'" VKR_VSTHOST "' -q -b " + std::to_string(block) + " '" VKR_VST_PLUGIN "' '" + folder.file("phrase.wav") +
            "' '" + out + "' " + s.vst);
        const Audio vst = readAudio(out);
        const Audio lv2 = renderLv2(phrase, s.lv2, block);
        EXPECT_GT(rms(lv2), 1e-3);
        EXPECT_EQ(firstDifference(lv2, vst), "none");
    }
}

// Debian's lv2file renders what the LV2 face renders in our host when driven as lv2file drives
// it: in host blocks of its length, without telling the plug-in a block length (so the effect
// runs at its own, 1024 frames, as the offline host does when told that length), and with the
// control values handed over only after activation. At the starting values that is the VST
// face's rendering by the offline host, to the bit.
TEST(Lv2FaceTest, Lv2fileRendersTheSame) {
#ifdef VKR_SANITIZED
    GTEST_SKIP() << "lv2file cannot load a library built with sanitizers";
#endif
    ScratchFolder folder;
    const Audio phrase = readAudio(demoPhrase(folder));
    const std::string bundles = std::filesystem::path(lv2Bundle).parent_path().string();
    const uint32_t frames = static_cast<uint32_t>(vkr::lv2::Lv2Effect::defaultBlockLength);
    struct Setting {
        std::map<std::string, float> controls;
        std::string vst;
    };
    const Setting settings[] = {{{}, ""}, {{{"gain", 0.8f}, {"stereo", 1.0f}}, "Gain=0.8 Stereo=1"}};
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.vst);
        const std::string out = folder.file("lv2file.wav");
        std::filesystem::remove(out);
        std::string values;
        for (const auto& [symbol, value] : s.controls)
            values += " -p " + symbol + ":" + std::to_string(value);
        run("LV2_PATH='" + bundles + "' lv2file -i '" + folder.file("phrase.wav") + "' -o '" + out + "' -b " +
            std::to_string(frames) + " --ignore-clipping" + values + " " + PluginIdentity::uri + " >/dev/null");
        const Audio a = readAudio(out);
        EXPECT_GT(rms(a), 1e-3);
        EXPECT_EQ(firstDifference(a, renderLv2(phrase, s.controls, frames, false, false)), "none");
        if (s.vst.empty()) {
            const std::string vst = folder.file("vst.wav");
            run("'" VKR_VSTHOST "' -q -b " + std::to_string(frames) + " '" VKR_VST_PLUGIN "' '" +
                folder.file("phrase.wav") + "' '" + vst + "'");
            EXPECT_EQ(firstDifference(a, readAudio(vst)), "none");
        }
    }
}

} // namespace
