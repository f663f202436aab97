/*
 * Loads a named impulse response from memory, a file or a DLL resource, prepares it and passes it
 * to an inner convolver that does the block processing. init only records the choices; loading
 * waits for a valid sampling rate and is repeated when the rate changes or Selected is set.
 * updateIR drives each load: fetch picks the source and resamples to the current rate, then the
 * result is trimmed, optionally freed of its mean, scaled by the gain and installed. Selection and
 * rate are put back if a load throws.
 */
#include "dsp/WaveConvolver.h"

#include <algorithm>
#include <cmath>

#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/AudioFileRead.h"
#include "dsp/DllResourceReader.h"
#include "dsp/FileReader.h"
#include "resample/Resampler.h"

namespace vkr {

std::shared_ptr<BasicFilterMeta> WaveConvolver::meta = std::make_shared<BasicFilterMeta>();

namespace {

// The resampler's configuration: transition band (percent) and stop-band attenuation (dB).
constexpr double kTransitionBand = 2.0;
constexpr double kStopBandAttenuation = 180.15;
// Frames converted at a time from a WAV file, whatever its channel count.
constexpr unsigned long kSamplesPerRead = 1ul << 20;

} // namespace

// Starting with an empty list rather than a null pointer lets the size checks work before init.
WaveConvolver::WaveConvolver() : names(std::make_shared<std::vector<std::string>>()) {}

WaveConvolver::~WaveConvolver() = default;

void WaveConvolver::init(const std::string& elementName,
                         const std::unordered_map<std::string, std::string>& elementProperties,
                         std::shared_ptr<DSPContext>& dspContext) {
    Filter::init(elementName, elementProperties, dspContext);
    parseProperty<std::string>(
        properties, "ImpulseResponses", names, "|", Util::splitStringIntoStringVector,
        VKRException("WaveConvolver: ImpulseResponses is not defined. WaveConvolver name=" + name));

    std::string where;
    parseProperty<std::string>(properties, "Location", where, Util::strToString,
                               VKRException("WaveConvolver: Missing Location property."));
    if (where == "Memory")
        location = waveconvolver::Memory;
    else if (where == "File")
        location = waveconvolver::File;
    else if (where == "Dll")
        location = waveconvolver::Dll;
    else
        throw InvalidArgumentException("WaveConvolver: Invalid Location property " + where);

    // Not checked against the list here; fetch refuses an index out of range when the first load
    // runs.
    parseProperty<int>(properties, "Selected", selected, strToNumber<int>);
    parseProperty<bool>(properties, "Scale", scale, Util::strToBool);
    // The stream reading gives a finite number for every text; a product beyond float range
    // makes an impulse response the convolver refuses.
    parseProperty<float>(properties, "Gain", gain, strToNumber<float>);

    convolver.init(elementName, elementProperties, dspContext);
}

void WaveConvolver::init(const std::string&, std::shared_ptr<DSPContext>&) {
    throw OperationNotSupportedException(
        "WaveConvolver: init(name, context) is not yet implemented.");
}

// A vector property is ignored here: responses reach the convolver through updateIR alone.
void WaveConvolver::propertyChanged(const std::string&, std::shared_ptr<std::vector<float>>&) {}

std::string WaveConvolver::selectionText(const std::string& value) const {
    return "WaveConvolver: Invalid selection " + value + ". Number of impulse responses: " +
           toString(names->size()) + ". WaveConvolver name=" + name;
}

void WaveConvolver::propertyChanged(const std::string& propertyName, float value) {
    // Other property names are ignored without an error.
    if (propertyName != "Selected")
        return;
    // Halves round away from zero: 1.5 selects 2, -0.4 selects 0, and -0.5 becomes -1 and is
    // refused. The negated test below also refuses NaN.
    const double rounded = std::round(static_cast<double>(value));
    if (!(rounded >= 0.0 && rounded < static_cast<double>(names->size())))
        throw VKRException(selectionText(toString(value)));
    // updateIR reads the member, so the new index is set first and undone if the load throws.
    // Before a rate is known updateIR returns at once, and the index simply waits for
    // setSamplingRate.
    const int previous = selected;
    selected = static_cast<int>(rounded);
    try {
        updateIR();
    } catch (...) {
        selected = previous;
        throw;
    }
}

void WaveConvolver::setSamplingRate(float rate) {
    // No rate yet (the driver passes -1 before the host sets one): the load waits for one.
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == samplingRate)
        return;
    // Restoring the old rate after a failure matters for a retry: otherwise the same rate would
    // count as unchanged and the load would be skipped.
    const float previous = samplingRate;
    samplingRate = rate;
    try {
        updateIR();
    } catch (...) {
        samplingRate = previous;
        throw;
    }
}

// Stores or replaces an entry without loading it. A replaced response is heard only after the next
// load, which a new rate or setting Selected, even to the same index, brings about.
void WaveConvolver::addOrUpdateIr(const Ir& ir) {
    if (!ir.samples)
        throw InvalidArgumentException("WaveConvolver: Impulse response " + ir.name +
                                       " has no samples. WaveConvolver name=" + name);
    if (!(ir.samplingRate > 0.0f) || !std::isfinite(ir.samplingRate))
        throw InvalidArgumentException("WaveConvolver: Invalid sampling rate " +
                                       toString(ir.samplingRate) + " of impulse response " +
                                       ir.name + ". WaveConvolver name=" + name);
    // Both maps are keyed by the same name, and fetchFromMemory needs an entry in each.
    memoryRates[ir.name] = ir.samplingRate;
    memoryIrs[ir.name] = ir.samples;
}

void WaveConvolver::updateIR() {
    if (!(samplingRate > 0.0f))
        return;
    std::vector<float> ir = fetch();

    // Only the quiet tail is cut; quiet samples between louder ones stay. If silence were 0.001,
    // {0.5, 0, 0.2, 0.0005} would keep three samples, and a response that is quiet throughout
    // becomes empty.
    std::size_t kept = ir.size();
    while (kept > 0 && std::fabs(ir[kept - 1]) <= silence)
        --kept;
    ir.resize(std::min(kept, convolver.getMaxIRSize()));
    // Despite its name, Scale subtracts the mean, which takes out the response's DC gain: {0.6,
    // 0.2, 0.1} has mean 0.3 and becomes {0.3, -0.1, -0.2}. It has to follow the trimming and the
    // length cap, since dropping samples afterwards would bring an offset back.
    if (scale && !ir.empty()) {
        float sum = 0.0f;
        for (float v : ir)
            sum += v;
        const float mean = sum / static_cast<float>(ir.size());
        if (mean != 0.0f)
            for (float& v : ir)
                v -= mean;
    }
    for (float& v : ir)
        v *= gain;

    auto values = std::make_shared<std::vector<float>>(std::move(ir));
    // If the convolver throws on the response, reset is not reached and the exception goes back to
    // the caller, which restores its setting.
    convolver.propertyChanged("ImpulseResponse", values);
    convolver.reset();
}

std::vector<float> WaveConvolver::fetch() const {
    if (selected < 0 || static_cast<std::size_t>(selected) >= names->size())
        throw VKRException(selectionText(toString(selected)));
    const std::string& irName = (*names)[static_cast<std::size_t>(selected)];
    switch (location) {
    case waveconvolver::Memory:
        return fetchFromMemory(irName);
    case waveconvolver::File:
    case waveconvolver::Dll:
        return fetchFromFile(irName);
    }
    // Reached only when location holds a value outside the three cases.
    throw VKRException("WaveConvolver: Unknown Location type: " +
                       toString(static_cast<int>(location)));
}

std::vector<float> WaveConvolver::fetchFromMemory(const std::string& irName) const {
    auto samples = memoryIrs.find(irName);
    auto rate = memoryRates.find(irName);
    if (samples == memoryIrs.end() || rate == memoryRates.end())
        throw VKRException("WaveConvolver: No impulse response in memory with name " + irName +
                           ". WaveConvolver name=" + name);
    // The stored samples keep their own rate and every load starts from them, so repeated rate
    // changes do not add up resampling losses.
    if (rate->second != samplingRate)
        return resample(rate->second, samplingRate, *samples->second);
    return *samples->second;
}

std::vector<float> WaveConvolver::fetchFromFile(const std::string& irName) const {
    stk::AudioFileRead file(irName);
    if (location == waveconvolver::File)
        file.init<FileReader>();
    else
        file.init<DllResourceReader>();
    // The first channel, read a bounded number of frames at a time.
    const unsigned long total = file.getFileSize();
    const unsigned int channels = file.getChannels();
    std::vector<float> ir(total);
    // The buffer stays near 1048576 samples whatever the channel count: stereo reads 524288 frames
    // at a time. The lower bound of 1 keeps the loop moving when there are more channels than
    // that.
    const unsigned long chunk = std::max(1ul, kSamplesPerRead / channels);
    // An empty data chunk gives an empty buffer, which read refuses.
    stk::StkFrames frames(static_cast<unsigned int>(std::min(total, chunk)), channels);
    unsigned long start = 0;
    // The body runs at least once, so even an empty file reaches read and its refusal.
    do {
        file.read(frames, start, true);
        // The last read may need only part of the buffer: 1200000 stereo frames are read at 0,
        // 524288 and 1048576, and the third pass copies 151424.
        const unsigned long count = std::min(chunk, total - start);
        for (unsigned long i = 0; i < count; ++i)
            ir[start + i] = static_cast<float>(frames(i, 0));
        start += count;
    } while (start < total);
    if (file.getFileRate() != samplingRate)
        return resample(file.getFileRate(), samplingRate, ir);
    return ir;
}

// Converts the samples to the target rate, returning the length rounded to the nearest sample and
// the level adjusted for convolution. Input goes in as fixed-size blocks, padded with zeros, until
// enough output has come back.
std::vector<float> WaveConvolver::resample(double sourceRate, double targetRate,
                                           const std::vector<float>& samples) {
    // The added 0.5 turns the later truncation into rounding: 1000 samples from 44100 to 48000 Hz
    // give 1088.9, hence 1088.
    const double exact = static_cast<double>(samples.size()) * (targetRate / sourceRate) + 0.5;
    // Tested while still a double, because casting a value too large for the integer is undefined.
    // The negated form also stops NaN.
    if (!(exact < static_cast<double>(maxResampledLength) + 1.0))
        throw VKRException("WaveConvolver: Resampling " + toString(samples.size()) +
                           " samples from " + toString(sourceRate) + " Hz to " +
                           toString(targetRate) + " Hz gives more than " +
                           toString(maxResampledLength) + " samples.");
    const long long n = static_cast<long long>(exact);
    resample::Resampler resampler(sourceRate, targetRate, resamplerBlock, kTransitionBand,
                                  kStopBandAttenuation);
    if (!resampler.valid())
        throw VKRException("WaveConvolver: Cannot resample from " + toString(sourceRate) +
                           " Hz to " + toString(targetRate) + " Hz: " + resampler.error());

    std::vector<float> out(static_cast<std::size_t>(n), 0.0f);
    // A convolution sums over the taps, so more taps would make it louder. From 48000 to 96000 Hz
    // there are twice as many samples, each multiplied by 0.5, and the overall gain stays the
    // same.
    const double factor = sourceRate / targetRate;
    // The outputs lag the inputs by the filter's delay; zeros after the input flush it out.
    // The allowance bounds the loop should the resampler ever stop giving samples.
    const long long allowance =
        (1LL << 16) * static_cast<long long>(std::max(1.0, std::ceil(factor))) + (1LL << 16);
    // Going from 96000 to 44100 Hz the ratio 2.18 rounds up to 3, so the allowance is 3 * 65536 +
    // 65536 = 262144 samples beyond the input.
    const long long limit = static_cast<long long>(samples.size()) + allowance;
    double block[resamplerBlock];
    std::size_t next = 0;
    long long fed = 0;
    long long produced = 0;
    // An empty input gives n = 0 and skips the loop, returning an empty vector.
    while (produced < n) {
        if (fed > limit)
            throw VKRException("WaveConvolver: The resampler gave " + toString(produced) +
                               " of " + toString(n) + " samples.");
        // The resampler is given full blocks throughout; once the input is used up the rest is
        // zeros, which count towards fed as well.
        for (double& value : block)
            value = next < samples.size() ? static_cast<double>(samples[next++]) : 0.0;
        fed += resamplerBlock;
        double* made = nullptr;
        // A count of 0 is normal while the filter's delay fills, and the loop just feeds another
        // block; only a negative count is an error.
        const int count = resampler.process(block, resamplerBlock, made);
        if (count < 0)
            throw VKRException("WaveConvolver: Resampling from " + toString(sourceRate) +
                               " Hz to " + toString(targetRate) + " Hz failed.");
        // The last block can yield more than is still needed, so the second condition keeps the
        // writes inside out.
        for (int i = 0; i < count && produced < n; ++i)
            out[static_cast<std::size_t>(produced++)] = static_cast<float>(made[i] * factor);
    }
    return out;
}

void WaveConvolver::setBlockSize(long n) {
    convolver.setBlockSize(n);
    // Read back from the convolver instead of copying n, so this element reports the size the
    // convolver really has.
    maxBlockSize = convolver.getMaxBlockSize();
}

void WaveConvolver::process(std::vector<float*>& inputs, std::vector<float*>& outputs,
                            unsigned long n) {
    convolver.process(inputs, outputs, n);
}

void WaveConvolver::process(std::vector<float*>& inputs, unsigned long n) {
    convolver.process(inputs, n);
}

// The single-buffer, single-sample and iteration calls throw from here on; audio passes only
// through the two overloads above that take a vector of inputs.
void WaveConvolver::process(const float*, float*, unsigned long) {
    throw OperationNotSupportedException();
}

float* WaveConvolver::process(float*, unsigned long) { throw OperationNotSupportedException(); }

float WaveConvolver::process(float) { throw OperationNotSupportedException(); }

void WaveConvolver::iteration(std::shared_ptr<std::vector<float>>&, unsigned long, int) {
    throw OperationNotSupportedException("WaveConvolver: Iteration is not supported.");
}

std::vector<float>& WaveConvolver::getLastIterationResults() {
    throw OperationNotSupportedException(
        "WaveConvolver: getLastIterationResults is not supported.");
}

void WaveConvolver::endIteration(int) {
    throw OperationNotSupportedException("WaveConvolver: endIteration is not supported.");
}

} // namespace vkr
