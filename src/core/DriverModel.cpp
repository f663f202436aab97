/*
 * Builds the system from a model text by parsing it into the graph, connection and control tables,
 * then handing over to the table-based init().
 */
#include "core/Driver.h"

#include "core/VKRException.h"
#include "loader/NewParser.h"

namespace vkr {

void Driver::init(std::istream& model) {
    // Refused before parsing and outside the try block, so the tables of an initialised system
    // stay untouched.
    if (initialized)
        throw VKRException("Driver: Already initialized.");
    try {
        NewParser parser;
        if (componentFactory)
            parser.setComponentFactory(componentFactory);
        if (dspElementFactory)
            parser.setDSPElementFactory(dspElementFactory);
        parser.parse(model);
        graphs = parser.getGraphs();
        inputGraphs = parser.getInputGraphs();
        inputIndices = parser.getInputIndices();
        outputGraphs = parser.getOutputGraphs();
        outputIndices = parser.getOutputIndices();
        controls = parser.getControls();
    } catch (...) {
        reset();
        throw;
    }
    // Left outside the try block because this overload resets the driver itself on failure.
    init();
}

} // namespace vkr
