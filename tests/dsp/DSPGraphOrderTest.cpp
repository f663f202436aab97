/*
 * Compares the processing order a graph picks with the one a Python script computes for the same
 * random network, or expects a refusal where the script reports a cycle. The script's text is read
 * strictly in sequence: a header, one line per filter, then the expected result. A line that is
 * skipped or read twice would therefore shift all later cases.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/VKRException.h"
#include "dsp/DSPGraph.h"
#include "support/Oracle.h"
#include "ProbeFilter.h"

using namespace vkr;

// Random filter networks against the order networkx computes by the same depth-first rule.
TEST(DSPGraphOrderTest, MatchesNetworkxOnRandomNetworks) {
    std::istringstream oracle(test::runOracle("dsp_filter_order.py", "60 12 2024"));
    int cases = 0;
    int cyclic = 0;
    std::string header;
    while (std::getline(oracle, header)) {
        std::istringstream head(header);
        int n = 0;
        std::string method;
        // The header holds the number of filters and the processing method.
        head >> n >> method;
        SCOPED_TRACE("case " + std::to_string(cases) + ": " + header);

        test::GraphBuilder b;
        b.graph->setNumberOfInputs(1);
        if (method == "Iterative")
            b.graph->propertiesChanged({{"ProcessingMethod", "Iterative"},
                                        {"RelativeTollerance", "1e-3"},
                                        {"AbsoluteTollerance", "1e-3"},
                                        {"MaxIterations", "4"}});
        else
            b.graph->propertiesChanged({{"ProcessingMethod", method}});
        for (int f = 0; f < n; ++f) {
            std::string line;
            std::getline(oracle, line);
            std::istringstream row(line);
            // A filter line starts with its port count, followed by one token per port: "g" for
            // graph input 0, "u" for unconnected, otherwise the index of the source filter.
            int ports = 0;
            row >> ports;
            std::vector<std::pair<int, int>> sources;
            std::string token;
            while (row >> token) {
                if (token == "g")
                    sources.push_back({-1, 0});
                else if (token == "u")
                    sources.push_back({-2, -1});
                else
                    sources.push_back({std::stoi(token), 0});
            }
            ASSERT_EQ(sources.size(), static_cast<size_t>(ports));
            b.add(new test::ProbeFilter(ports), "f" + std::to_string(f));
            // Filters without ports alternate between emptyRow and a row with no sources, so both
            // ways of describing "no inputs" are covered.
            if (ports == 0 && f % 2 == 0)
                b.emptyRow();
            else
                b.row(sources);
        }
        b.outputs({{0, 0}});
        std::string expected;
        std::getline(oracle, expected);
        if (expected == "CYCLE") {
            ++cyclic;
            try {
                b.graph->init();
                // Reached when init returns normally; without it an accepted cycle would pass
                // unnoticed.
                ADD_FAILURE() << "a cycle was accepted";
            } catch (const VKRException& e) {
                EXPECT_EQ(e.getMessage(), "Filters do not form a DAG.");
            }
        } else {
            std::istringstream orderText(expected);
            std::vector<int> order;
            int v;
            while (orderText >> v)
                order.push_back(v);
            b.graph->init();
            EXPECT_EQ(b.graph->getOrder(), order);
        }
        ++cases;
    }
    EXPECT_EQ(cases, 60);
    // Makes sure the refusal branch has been exercised at least once.
    EXPECT_GT(cyclic, 0);
}
