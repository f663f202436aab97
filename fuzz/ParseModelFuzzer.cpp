// Feeds arbitrary bytes to the model loader. A faulty document must end in a VKRException;
// any other exception, crash, leak or undefined behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Findings.h"
#include "core/VKRException.h"
#include "loader/NewParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream model(std::string(reinterpret_cast<const char*>(data), size));
    vkr::NewParser parser;
    try {
        parser.parse(model);
    } catch (const vkr::VKRException& e) {
        vkr::fuzz::checkRefusal(e, model.str());
    }
    return 0;
}
