// Builds a whole system from arbitrary bytes and runs a few blocks through it. Every
// failure must end in a VKRException; any other exception, crash, leak or undefined
// behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/Driver.h"
#include "Findings.h"
#include "core/VKRException.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream model(std::string(reinterpret_cast<const char*>(data), size));
    std::shared_ptr<vkr::Driver> driver = vkr::Driver::create();
    try {
        driver->setBlockSize(32);
        driver->init(model);
        driver->setSamplingRate(48000.0f);
        std::vector<float> left(32, 0.25f), right(32, -0.5f);
        std::vector<float*> io = {left.data(), right.data()};
        for (size_t n : {32u, 1u, 17u})
            driver->process(io, n);
        driver->setBlockSize(8);
        driver->setSamplingRate(44100.0f);
        driver->process(io, 8);
    } catch (const vkr::VKRException& e) {
        vkr::fuzz::checkRefusal(e, model.str());
    }
    return 0;
}
