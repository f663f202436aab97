#ifndef VKR_TESTS_LOADER_LOADERTESTSUPPORT_H
#define VKR_TESTS_LOADER_LOADERTESTSUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/VKRException.h"
#include "loader/NewParser.h"

namespace vkr::test {

// With VKR_LOADER_CORPUS_DIR set, every model text a test loads is also written there
// (one file per text), which is how the fuzzer's seed corpus is refreshed.
inline void saveToCorpus(const std::string& text) {
    const char* dir = std::getenv("VKR_LOADER_CORPUS_DIR");
    if (!dir || !*dir)
        return;
    std::ofstream out(std::string(dir) + "/" + std::to_string(std::hash<std::string>{}(text)) +
                          ".xml",
                      std::ios::binary);
    out << text;
}

inline std::unique_ptr<NewParser> parseModel(const std::string& text) {
    saveToCorpus(text);
    auto parser = std::make_unique<NewParser>();
    std::istringstream stream(text);
    parser->parse(stream);
    return parser;
}

// The message of the VKRException a load of text ends in; a marker text when it ends in
// none or in something else.
inline std::string loadError(const std::string& text) {
    try {
        parseModel(text);
    } catch (const VKRException& e) {
        return e.getMessage();
    } catch (...) {
        return "<not a VKRException>";
    }
    return "<no error>";
}

// A whole document around some graphs and whatever follows the Graphs section.
inline std::string model(const std::string& graphs, const std::string& rest = "") {
    return "<System><Graphs>" + graphs + "</Graphs>" + rest + "</System>";
}

// A graph of one gain "g" with output "out", fed by host input 0 unless inputs says else.
inline std::string gainGraph(const std::string& name, const std::string& attributes = "",
                             const std::string& inputs =
                                 R"(<Inputs><Input Graph="System" Node="0"/></Inputs>)") {
    return R"(<Graph Name=")" + name + R"(" Type="DSP" )" + attributes + R"(>
  <Element Type="Gain" Name="g"><Properties Gain="1"/>
    <Inputs><Input Port="in" Element="Graph" Output="0"/></Inputs></Element>
  <Output><Node Name="out" Element="g" Port="out"/></Output>
  <NumberOfInputs>1</NumberOfInputs>)" +
           inputs + "</Graph>";
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Output of a shell command; empty when it cannot run.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

} // namespace vkr::test

#endif
