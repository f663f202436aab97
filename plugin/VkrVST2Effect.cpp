#include "VkrVST2Effect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>

#include "BuiltInModel.h"
#include "ControlTransitions.h"
#include "SecondStageHandover.h"
#include "TransferFunctions.h"
#include "TubeTables.h"
#include "VkrComponentFactory.h"
#include "VkrDSPElementFactory.h"
#include "VolCtrlPropertiesHandler.h"
#include "circuit/ComponentFactory.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "core/FloatingPointModeGuard.h"
#include "core/Graph.h"
#include "core/Logger.h"
#include "core/Property.h"
#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/DSPElementFactory.h"
#include "dsp/Filter.h"
#include "editor/CreateEditor.h"
#include "vst/AEffEditor.h"
#include "vst/CallGuard.h"

namespace {

using PropertyMap = std::unordered_map<std::string, std::string>;
using SharedTable = std::shared_ptr<std::vector<float>>;

SharedTable copyTable(const float* table, std::size_t count) {
    return std::make_shared<std::vector<float>>(table, table + count);
}

vkr::Element& elementOf(vkr::Driver& driver, const std::string& graph, const std::string& element) {
    std::shared_ptr<vkr::Context> context = driver.getGraph(graph)->getContext();
    if (!context)
        throw vkr::VKRException("VkrVST2Effect: graph " + graph + " has no context.");
    return *context->getElementByName(element);
}

void silence(float** outputs, std::size_t frames) {
    for (int c = 0; c < 2; ++c)
        if (outputs[c])
            std::memset(outputs[c], 0, frames * sizeof(float));
}

} // namespace

// Spins with acquire order until the flag was clear, so the previous holder's writes are visible
// here. The flag knows no owner: a second Configuring on a thread that already holds one would
// spin forever.
VkrVST2Effect::Configuring::Configuring(VkrVST2Effect& effect) : effect(effect) {
    while (effect.busy.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
}

VkrVST2Effect::Configuring::~Configuring() { effect.busy.store(false, std::memory_order_release); }

VkrVST2Effect::VkrVST2Effect(audioMasterCallback audioMaster, const std::shared_ptr<vkr::Driver>& driver)
    : AudioEffectX(audioMaster, 1,
                   driver->getControls() ? static_cast<VstInt32>(driver->getControls()->size()) : 0),
      driver(driver),
      controls(driver->getControls()),
      inputs(std::make_shared<std::vector<float*>>(2, nullptr)) {}

VkrVST2Effect::~VkrVST2Effect() {
    // The editor goes first: a window the host left open calls into this effect from the
    // window's own thread until it is closed.
    attachEditor(nullptr);
    // The transitions give the driver's graphs back while the driver is there.
    transitions.reset();
    if (vkr::Logger::isInstanceSet())
        vkr::Logger::close();
    inputs.reset();
    controls.reset();
    driver.reset();
}

void VkrVST2Effect::open() {}

void VkrVST2Effect::close() {}

void VkrVST2Effect::suspend() {
    Configuring configuring(*this);
    driver->setSuspend(true);
}

// 48000 Hz at 480 frames gives 9600 / 480 = 20, so 21 blocks. The extra block covers what
// truncation drops: 44100 Hz at 512 frames gives 17.2, so 18 blocks. A block size of 0 with a
// positive rate divides to infinity and ends at 4097.
int VkrVST2Effect::settlingBlocks(double rate, long blockSize) {
    const double quotient = rate * 0.2 / static_cast<double>(static_cast<float>(blockSize));
    // Negative, NaN and absurd quotients stay within the count's range.
    if (!(quotient >= 0.0))
        return 0;
    return static_cast<int>(std::min(quotient, static_cast<double>(maxSettlingBlocks))) + 1;
}

void VkrVST2Effect::readInputConnection() {
    vkr::vst::guardedCall([this] { input1Connected.store(__isInputConnectedDeprecated(1)); });
}

VstInt32 VkrVST2Effect::startProcess() {
    readInputConnection();
    return 0;
}

void VkrVST2Effect::resume() {
    readInputConnection();
    Configuring configuring(*this);
    driver->setSuspend(false);
    if (!(driver->getSamplingRate() >= 0.0f))
        driver->setSamplingRate(defaultSampleRate);
    if (driver->getBlockSize() < 0)
        driver->setBlockSize(defaultBlockSize);
    // The settling runs in internal blocks of settlingBlockSize, the driver's block size
    // raised for the while where the host's is smaller: it then lasts as many samples
    // whatever block size the host uses.
    const long hostBlockSize = driver->getBlockSize();
    const long blockSize = settlingBlockSize;
    struct RestoreBlockSize {
        vkr::Driver& driver;
        long size;
        ~RestoreBlockSize() {
            try {
                if (driver.getBlockSize() != size)
                    driver.setBlockSize(size);
            } catch (...) {
                // A size the driver took before is not refused now.
            }
        }
    } restore{*driver, hostBlockSize};
    if (hostBlockSize < blockSize)
        driver->setBlockSize(blockSize);
    // The settling starts from the host's present values, without ramps or fades; the
    // transitions get room for the block size resume may have supplied.
    if (transitions) {
        transitions->setBlockSize(std::max(hostBlockSize, blockSize));
        transitions->jumpToTargets();
    }
    std::vector<float> zeros(static_cast<std::size_t>(blockSize), 0.0f);
    std::vector<float*>& in = *inputs;
    in[0] = in[1] = zeros.data();
    struct ResetInputs {
        std::vector<float*>& in;
        ~ResetInputs() { in[0] = in[1] = nullptr; }
    } reset{in};
    const int blocks = settlingBlocks(static_cast<double>(driver->getSamplingRate()), blockSize);
    for (int b = 0; b < blocks; ++b)
        driver->process(in, static_cast<std::size_t>(blockSize));
}

void VkrVST2Effect::setSampleRate(float rate) {
    // Every graph runs at the rate times its multiplier: a rate that the largest multiplier
    // would carry past the float range is refused by the graphs only after the driver has
    // stored it.
    constexpr float maxRate =
        std::numeric_limits<float>::max() / static_cast<float>(vkr::Driver::maxMultiplier);
    if (!(rate > 0.0f && rate <= maxRate))
        return;
    Configuring configuring(*this);
    driver->setSamplingRate(rate);
}

void VkrVST2Effect::setBlockSize(VstInt32 n) {
    if (n < 1)
        return;
    Configuring configuring(*this);
    driver->setBlockSize(std::min(static_cast<long>(n), maxBlockSize));
    if (transitions)
        transitions->setBlockSize(driver->getBlockSize());
}

void VkrVST2Effect::processReplacing(float** hostInputs, float** outputs, VstInt32 sampleFrames) {
    if (sampleFrames <= 0)
        return;
    const std::size_t frames = static_cast<std::size_t>(sampleFrames);
    vkr::FloatingPointModeGuard mode;
    // Whoever holds the flag will clear it, so this path must leave without storing false;
    // clearing it here would let a block in during a configuration change.
    if (busy.exchange(true, std::memory_order_acquire)) {
        silence(outputs, frames);
        return;
    }
    // Catching everything keeps exceptions from the host and makes sure the flag is cleared below;
    // left set, it would silence every later block and make Configuring wait forever.
    try {
        run(hostInputs, outputs, frames);
    } catch (...) {
        silence(outputs, frames);
    }
    busy.store(false, std::memory_order_release);
}

void VkrVST2Effect::run(float** hostInputs, float** outputs, std::size_t frames) {
    const long blockSize = driver->getBlockSize();
    const std::vector<float*>& results = *driver->getResults();
    float* in0 = hostInputs[0];
    // Without a block size or a rate the driver has nothing to run at; without input 0
    // there is nothing to run on, and a model without outputs gives nothing. A suspended
    // driver would refuse the block with an exception, which allocates and unwinds on the
    // audio thread: it is not asked.
    if (!in0 || blockSize < 1 || !(driver->getSamplingRate() > 0.0f) || driver->getSuspend() ||
        results.empty()) {
        silence(outputs, frames);
        return;
    }
    float* in1 = hostInputs[1];
    if (!in1 || in1 == in0 || !input1Connected.load())
        in1 = in0;
    float* out0 = outputs[0];
    float* out1 = outputs[1] != out0 ? outputs[1] : nullptr;
    const bool mono = isMono.load();
    std::vector<float*>& in = *inputs;
    // Where the transitions fade output 1 between the channels, result 1 is that output.
    const bool channel0Twice = mono && !(transitions && transitions->fadesStereo());
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, static_cast<std::size_t>(blockSize));
        in[0] = in0 + done;
        in[1] = in1 + done;
        driver->process(in, n);
        // The host's buffers may overlap ours or each other.
        if (out0)
            std::memmove(out0 + done, results[0], n * sizeof(float));
        if (out1)
            std::memmove(out1 + done, results[channel0Twice || results.size() < 2 ? 0 : 1], n * sizeof(float));
        done += n;
    }
}

void VkrVST2Effect::setParameter(VstInt32 index, float value) {
    if (!controls || static_cast<std::size_t>(static_cast<unsigned>(index)) >= controls->size() ||
        std::isnan(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    vkr::Control& control = *(*controls)[static_cast<std::size_t>(index)];
    // The value the parameter has already: its properties hold it, nothing is to change.
    if (value == control.getValue())
        return;
    control.setValue(value);
    if (index == stereoControl)
        isMono.exchange(value >= 0.5f);
    if (editorSink)
        editorSink->setParameter(index, value);
}

float VkrVST2Effect::getParameter(VstInt32 index) {
    if (!controls || static_cast<std::size_t>(static_cast<unsigned>(index)) >= controls->size())
        return 0.0f;
    return (*controls)[static_cast<std::size_t>(index)]->getValue();
}

void VkrVST2Effect::getParameterName(VstInt32 index, char* text) {
    if (!controls || static_cast<std::size_t>(static_cast<unsigned>(index)) >= controls->size())
        return;
    const std::string& name = (*controls)[static_cast<std::size_t>(index)]->getDisplayName();
    // With the terminator this writes up to 9 bytes, so text must have room for them.
    const std::size_t length = std::min<std::size_t>(name.size(), 8);
    std::memcpy(text, name.data(), length);
    text[length] = '\0';
}

void VkrVST2Effect::getParameterDisplay(VstInt32 index, char* text) {
    if (static_cast<std::size_t>(static_cast<unsigned>(index)) >= parameterInfo.size()) {
        *text = '\0';
        return;
    }
    formatParameterValue(parameterInfo[static_cast<std::size_t>(index)], getParameter(index), text, 9);
}

bool VkrVST2Effect::getEffectName(char* name) {
    // Hosts give 32 bytes for the effect name, 64 for the product string.
    std::snprintf(name, 32, "%s", PluginIdentity::name);
    return true;
}

bool VkrVST2Effect::getProductString(char* text) {
    std::snprintf(text, 64, "%s", PluginIdentity::name);
    return true;
}

bool VkrVST2Effect::getVendorString(char* text) {
    std::strcpy(text, PluginIdentity::maker);
    return true;
}

VstInt32 VkrVST2Effect::getVendorVersion() { return 1080; }

void VkrVST2Effect::attachVolumeControlHandlers() {
    for (const auto& [graph, name] : {std::pair<const char*, const char*>{"V2-DSP", "VC"}, {"V2-DSPS", "VCS"}}) {
        auto* context = dynamic_cast<vkr::DSPContext*>(driver->getGraph(graph)->getContext().get());
        if (!context)
            throw vkr::VKRException(std::string("VkrVST2Effect: graph ") + graph + " is not a DSP graph.");
        auto* filter = dynamic_cast<vkr::Filter*>(context->getElementByName(name));
        if (!filter)
            throw vkr::VKRException(std::string("VkrVST2Effect: element ") + name + " is not a filter.");
        // The handler keeps a reference to the very filter that is given the handler, so it must
        // not be used once that filter is gone.
        std::shared_ptr<vkr::PropertiesHandler> handler = std::make_shared<vkr::VolCtrlPropertiesHandler>(*filter);
        filter->setPropertiesHandler(handler);
    }
}

void VkrVST2Effect::updateLookupTables() {
    namespace tables = vkr::tubetables;
    vkr::Driver& d = *driver;
    auto rangeOf = [](const tables::Grid& grid) {
        return PropertyMap{{"VinMin", grid.vinMin}, {"VinMax", grid.vinMax}, {"DeltaV", grid.deltaV}};
    };
    SharedTable t1 = copyTable(tables::t1, tables::t1Count);
    const PropertyMap range1 = rangeOf(tables::t1Grid);
    for (const char* graph : {"V1", "V1S"}) {
        vkr::Element& e = elementOf(d, graph, "V1");
        e.propertyChanged("Vout", t1);
        e.propertiesChanged(range1);
    }
    SharedTable t2 = copyTable(tables::t2, tables::t2Count);
    SharedTable t3 = copyTable(tables::t3, tables::t3Count);
    const PropertyMap range2 = rangeOf(tables::t2Grid);
    for (const char* graph : {"Triodes", "TriodesS"}) {
        vkr::Element& e = elementOf(d, graph, "V2");
        e.propertyChanged("Vout", t2);
        e.propertyChanged("Iin", t3);
    }
    for (const char* graph : {"V2-DSP", "V2-DSPS"}) {
        vkr::Element& e = elementOf(d, graph, "V2");
        e.propertyChanged("Vout", t2);
        e.propertiesChanged(range2);
    }
    SharedTable t4 = copyTable(tables::t4, tables::t4Count);
    const PropertyMap range4 = rangeOf(tables::t4Grid);
    for (const char* graph : {"Triodes", "TriodesS"}) {
        vkr::Element& e = elementOf(d, graph, "Rp");
        e.propertyChanged("out", t4);
        e.propertiesChanged(range4);
    }
}

void VkrVST2Effect::initControls() {
    if (!controls)
        return;
    // Each transfer function bound to the control's property of that graph, element (empty
    // for the graph's own property) and name, wherever the model lists it among the control's
    // properties.
    struct Binding {
        const char* control;
        const char* graph;
        const char* element;
        const char* property;
        float (*function)(float);
    };
    // The output volume's two copies, and the inverse switch's for "CPU" and
    // "EQ_Position", are one function each: they capture nothing.
    static const Binding bindings[] = {
        {"Vol", "DC block", "Gain", "Gain", transfer::outputVolume},
        {"Vol", "DC blockS", "Gain", "Gain", transfer::outputVolume},
        {"Gain", "Triodes", "Pot1", "Wiper", transfer::gainTaper},
        {"Gain", "TriodesS", "Pot1", "Wiper", transfer::gainTaper},
        {"Gain", "V2-DSP", "VC", "Wiper", transfer::gainTaper},
        {"Gain", "V2-DSPS", "VCS", "Wiper", transfer::gainTaper},
        {"Oversampling", "G1", "1", "Factor", transfer::oversamplingFactor},
        {"Oversampling", "G2", "1", "Factor", transfer::oversamplingFactor},
        {"Oversampling", "G1S", "1", "Factor", transfer::oversamplingFactor},
        {"Oversampling", "G2S", "1", "Factor", transfer::oversamplingFactor},
        {"CPU", "V2-DSP", "", "Off", transfer::inverseSwitch},
        {"CPU", "V2-DSPS", "", "Off", transfer::inverseSwitch},
        {"Input", "G1", "InputGain", "Gain", transfer::inputGain},
        {"Input", "G1S", "InputGain", "Gain", transfer::inputGain},
        {"EQ_Position", "Inverter_pre", "", "Bypass", transfer::inverseSwitch},
        {"EQ_Position", "Baxandall_pre", "", "Bypass", transfer::inverseSwitch},
        {"EQ_Position", "Inverter_preS", "", "Bypass", transfer::inverseSwitch},
        {"EQ_Position", "Baxandall_preS", "", "Bypass", transfer::inverseSwitch},
    };
    for (std::size_t i = 0; i < controls->size(); ++i) {
        vkr::Control& control = *(*controls)[i];
        if (control.getName() == "Stereo") {
            isMono.exchange(control.getValue() >= 0.5f);
            stereoControl = static_cast<long>(i);
            continue;
        }
        const std::shared_ptr<vkr::Control::PropertyList> properties = control.getProperties();
        for (const Binding& b : bindings) {
            if (control.getName() != b.control)
                continue;
            bool bound = false;
            for (std::size_t k = 0; properties && k < properties->size(); ++k) {
                std::shared_ptr<vkr::Property>& property = (*properties)[k];
                if (property && property->graphName == b.graph && property->elementName == b.element &&
                    property->name == b.property) {
                    control.setPropertyCalcFunction(property, b.function);
                    bound = true;
                }
            }
            // A model that lacks the property is not the one these bindings are made for.
            if (!bound)
                throw vkr::VKRException(std::string("VkrVST2Effect: control ") + b.control +
                                        " has no property " + b.property + " of " + b.graph +
                                        (*b.element ? std::string("/") + b.element : std::string()));
        }
    }
}

void VkrVST2Effect::attachTransitions() {
    transitions.reset();
    if (!driver->isInitialized())
        return;
    transitions = std::make_unique<ControlTransitions>(*driver);
    // The built-in model's two second stages, handed over when "CPU" switches them; a model
    // without them has none.
    std::vector<SecondStageHandover> stages;
    try {
        stages.emplace_back(*driver, "V2-DSP", "VC", "Triodes");
        stages.emplace_back(*driver, "V2-DSPS", "VCS", "TriodesS");
    } catch (const vkr::VKRException&) {
        stages.clear();
    }
    transitions->setHandovers(std::move(stages));
}

// editorSink points at the editor and owns nothing, so the two have to change together. It is null
// when there is no editor or the editor is not an EditorParameterSink, and setParameter tests for
// that.
void VkrVST2Effect::attachEditor(AEffEditor* newEditor) {
    setEditor(newEditor);
    editorSink = dynamic_cast<EditorParameterSink*>(newEditor);
}

std::unique_ptr<VkrVST2Effect> VkrVST2Effect::build(audioMasterCallback audioMaster,
                                                   std::shared_ptr<vkr::Driver> driver,
                                                   const std::string& model) {
    {
        auto elements = std::make_shared<vkr::DSPElementFactory>();
        std::shared_ptr<vkr::PluginDSPElementFactory> own(new VkrDSPElementFactory);
        elements->addPluginFactory(own);
        driver->setDSPElementFactory(elements);
    }
    {
        auto components = std::make_shared<vkr::ComponentFactory>();
        std::shared_ptr<vkr::PluginComponentFactory> own(new VkrComponentFactory);
        components->addPluginfactory(own);
        driver->setComponentFactory(components);
    }
    {
        std::istringstream stream(model);
        driver->init(stream);
    }
    auto effect = std::make_unique<VkrVST2Effect>(audioMaster, driver);
    driver.reset();
    effect->attachVolumeControlHandlers();
    effect->updateLookupTables();
    effect->setUniqueID(uniqueId);
    effect->setNumInputs(2);
    effect->setNumOutputs(2);
    effect->canDoubleReplacing(false);
    effect->initControls();
    if (effect->controls)
        effect->parameterInfo = describeParameters(*effect->controls);
    effect->attachTransitions();
    effect->attachEditor(createEditor(effect.get(), effect->getControls()));
    return effect;
}

VkrVST2Effect* VkrVST2Effect::create(audioMasterCallback audioMaster, const std::string& model) {
    std::string failure;
    {
        // Flush-to-zero and denormals-are-zero while the model is built; the caller's mode
        // comes back on every way out.
        vkr::FloatingPointModeGuard mode;
        try {
            return build(audioMaster, vkr::Driver::create(), model).release();
        } catch (const vkr::VKRException& e) {
            // Only the message is kept, so the guard's scope ends and the caller's floating-point
            // mode is back before the logger closes and the new exception leaves.
            failure = e.getMessage();
        }
    }
    // Needed when build failed before an effect existed, since then no destructor has closed the
    // logger.
    vkr::Logger::close();
    throw vkr::VKRException(failure);
}

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) {
    return VkrVST2Effect::create(audioMaster, std::string(builtInModelText, builtInModelLength));
}
