// Structure-aware fuzzing of the whole system: the input bytes choose a model (see
// ModelGenerator.h), which is loaded and run as a host would run it: block size and rate,
// blocks, a block-size and rate change, control changes, more blocks. A faulty model must end
// in a VKRException. Findings: any other exception (except the one standard exception a
// design step may send out of the driver, listed below), a crash, a leak, undefined
// behaviour, a non-finite output sample, an input that runs too long or allocates too much.
//
// With VKR_FUZZ_PRINT set, the generated model text is printed, to see what an artifact
// builds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Findings.h"
#include "ModelGenerator.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "core/VKRException.h"

namespace {

using vkr::fuzz::finding;

void checkOutputs(vkr::Driver& driver, std::size_t n, const std::string& model) {
    for (float* out : *driver.getResults()) {
        if (!out)
            continue;
        for (std::size_t k = 0; k < n; ++k)
            if (!std::isfinite(out[k]))
                finding("non-finite output sample", model);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider choices(data, size);
    vkr::fuzz::ModelGenerator generator(choices);
    const std::string model = generator.model();
    if (std::getenv("VKR_FUZZ_PRINT"))
        std::fprintf(stderr, "%s\n", model.c_str());

    std::shared_ptr<vkr::Driver> driver = vkr::Driver::create();
    const long first = choices.PickValueInArray({1L, 7L, 32L, 64L});
    const long second = choices.PickValueInArray({1L, 16L, 48L, 96L});
    const float rates[2] = {choices.PickValueInArray({48000.0f, 44100.0f, 96000.0f}),
                            choices.PickValueInArray({22050.0f, 48000.0f, 192000.0f})};
    std::vector<float> left(96), right(96);
    for (std::size_t k = 0; k < left.size(); ++k) {
        left[k] = 0.5f * std::sin(0.1f * static_cast<float>(k));
        right[k] = k % 16 == 0 ? 1.0f : 0.0f;
    }
    std::vector<float*> io = {left.data(), right.data()};
    try {
        std::istringstream text(model);
        driver->setBlockSize(first);
        driver->init(text);
        driver->setSamplingRate(rates[0]);
        for (int block = 0; block < 2; ++block) {
            driver->process(io, static_cast<std::size_t>(first));
            checkOutputs(*driver, static_cast<std::size_t>(first), model);
        }
        driver->setBlockSize(second);
        driver->setSamplingRate(rates[1]);
        const std::size_t n = static_cast<std::size_t>(std::max(first, second));
        std::vector<std::shared_ptr<vkr::Control>> controls;
        if (driver->getControls())
            controls = *driver->getControls();
        for (int block = 0; block < 3; ++block) {
            driver->process(io, n);
            checkOutputs(*driver, n, model);
            for (auto& control : controls)
                control->setValue(generator.controlValue());
        }
    } catch (const vkr::VKRException& e) {
        vkr::fuzz::checkRefusal(e, model);
    } catch (const std::out_of_range& e) {
        // A Bessel or Butterworth order the designer has no prototype for, refused by the
        // IIR interpolator or decimator at a sampling rate.
        if (std::strcmp(e.what(), "filter order out of range") != 0)
            finding(e.what(), model);
    } catch (const std::exception& e) {
        finding(e.what(), model);
    }
    return 0;
}
