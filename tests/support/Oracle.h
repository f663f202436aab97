#ifndef VKR_TESTS_SUPPORT_ORACLE_H
#define VKR_TESTS_SUPPORT_ORACLE_H

// Runs a reference script of tests/oracles with the interpreter that has numpy and scipy,
// and hands back what it printed.

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vkr::test {

inline std::string runOracle(const std::string& script, const std::string& args = "") {
    std::string command = std::string("'") + VKR_PYTHON + "' '" + VKR_ORACLE_DIR + "/" + script +
                          "' " + args;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start oracle " + script);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int rc = pclose(pipe);
    if (rc != 0)
        throw std::runtime_error("oracle " + script + " failed with status " + std::to_string(rc));
    return out;
}

// Whitespace-separated numbers printed by an oracle.
inline std::vector<double> runOracleNumbers(const std::string& script, const std::string& args = "") {
    std::istringstream in(runOracle(script, args));
    in.imbue(std::locale::classic());
    std::vector<double> values;
    double v;
    while (in >> v)
        values.push_back(v);
    return values;
}

} // namespace vkr::test

#endif
