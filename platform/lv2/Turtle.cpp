/*
 * Builds the two Turtle texts of an LV2 bundle from a BundleDescription. manifestTurtle writes the
 * short entry that points to the library and the full description; pluginTurtle writes that
 * description with its ports and UI. Both run checkDescription first, so a bad description throws
 * before any text is made. The helpers above them check names and URIs and write strings and
 * numbers in Turtle form.
 */
#include "lv2/Turtle.h"

#include <cctype>
#include <charconv>
#include <locale>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vkr::lv2 {

namespace {

bool isSymbol(const std::string& s) {
    // The cast to unsigned char is needed because the ctype functions are undefined for negative
    // values, which a plain char may hold.
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
        return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

// What may stand between < and > in Turtle without escapes.
bool isIri(const std::string& s) {
    if (s.empty())
        return false;
    // Refuses control characters, the space and the delimiters listed. Bytes above 0x7F pass, so
    // UTF-8 text is accepted.
    for (unsigned char c : s)
        if (c <= 0x20 || std::string("<>\"{}|^`\\").find(static_cast<char>(c)) != std::string::npos)
            return false;
    return true;
}

void requireIri(const std::string& s, const char* what) {
    if (!isIri(s))
        throw std::invalid_argument(std::string("LV2 bundle: ") + what + " is not a writable URI: '" + s + "'");
}

// A string literal.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // A literal in single double quotes may not hold a raw quote, backslash or line break, so
    // these are escaped. Other bytes, UTF-8 included, are copied as they are.
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// A float as a decimal (or double) literal, the same in every locale, exact when read back
// as a float.
std::string number(float v) {
    char digits[32];
    // Without a precision, to_chars writes the shortest digits that read back as the same float,
    // and it ignores the locale.
    auto result = std::to_chars(digits, digits + sizeof digits, v);
    std::string s(digits, result.ptr);
    // Turtle reads bare digits as an integer, so 1 becomes "1.0". 0.5 has its point already, and
    // 1e+10 is a double by its exponent.
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

const char* prefixes =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

} // namespace

void checkDescription(const BundleDescription& b) {
    requireIri(b.uri, "the plug-in URI");
    requireIri(b.license, "the licence");
    requireIri(b.binary, "the library's file name");
    requireIri(b.turtle, "the description's file name");
    if (!b.uiUri.empty())
        requireIri(b.uiUri, "the UI URI");
    // For "lv2:Plugin" the part after the colon, "Plugin", must be a symbol. Without a colon, find
    // gives npos and adding 1 wraps to 0, so the whole string is tested and the prefix test then
    // refuses it.
    if (!isSymbol(b.pluginClass.substr(b.pluginClass.find(':') + 1)) || b.pluginClass.rfind("lv2:", 0) != 0)
        throw std::invalid_argument("LV2 bundle: plug-in class '" + b.pluginClass + "' is not an lv2: class");
    std::set<std::string> symbols;
    for (const PortDescription& p : b.ports) {
        if (!isSymbol(p.symbol))
            throw std::invalid_argument("LV2 bundle: '" + p.symbol + "' is not a port symbol");
        // insert reports false for a symbol already in the set.
        if (!symbols.insert(p.symbol).second)
            throw std::invalid_argument("LV2 bundle: two ports have the symbol " + p.symbol);
        // The negated form also refuses NaN in any of the three values, and a minimum above the
        // maximum, since no default can then satisfy both comparisons.
        if (p.type == PortDescription::Type::ControlInput &&
            !(p.minimum <= p.defaultValue && p.defaultValue <= p.maximum))
            throw std::invalid_argument("LV2 bundle: the default of " + p.symbol + " lies outside its range");
    }
}

std::string manifestTurtle(const BundleDescription& b) {
    checkDescription(b);
    std::ostringstream t;
    // A global locale with digit grouping could otherwise write 1000 as "1,000" where the stream
    // prints integers.
    t.imbue(std::locale::classic());
    t << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n";
    t << "<" << b.uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << b.binary << "> ;\n\trdfs:seeAlso <"
      << b.turtle << "> .\n";
    // The UI names the same binary as the plug-in, because one library exports both descriptors.
    if (!b.uiUri.empty())
        t << "\n<" << b.uiUri << ">\n\ta ui:X11UI ;\n\tui:binary <" << b.binary << "> ;\n\trdfs:seeAlso <"
          << b.turtle << "> .\n";
    return t.str();
}

std::string pluginTurtle(const BundleDescription& b) {
    checkDescription(b);
    std::ostringstream t;
    t.imbue(std::locale::classic());
    t << prefixes;
    t << "<" << b.uri << ">\n\ta lv2:Plugin";
    // lv2:Plugin is already written above, so only a further class is added.
    if (b.pluginClass != "lv2:Plugin")
        t << ", " << b.pluginClass;
    t << ", doap:Project";
    t << " ;\n\tdoap:name " << quoted(b.name) << " ;\n\tdoap:maintainer [\n\t\tfoaf:name " << quoted(b.maker)
      << "\n\t] ;\n\tdoap:license <" << b.license << "> ;\n\tlv2:minorVersion " << b.minorVersion
      << " ;\n\tlv2:microVersion " << b.microVersion
      << " ;\n\tlv2:optionalFeature lv2:hardRTCapable, urid:map, opts:options ;\n";
    if (!b.uiUri.empty())
        t << "\tui:ui <" << b.uiUri << "> ;\n";
    t << "\tlv2:port";
    for (size_t i = 0; i < b.ports.size(); ++i) {
        const PortDescription& p = b.ports[i];
        // The port blocks form one comma-separated list: the first opens it, and each later one
        // begins with the comma.
        t << (i ? " , [\n" : " [\n");
        switch (p.type) {
        case PortDescription::Type::AudioInput: t << "\t\ta lv2:AudioPort, lv2:InputPort ;\n"; break;
        case PortDescription::Type::AudioOutput: t << "\t\ta lv2:AudioPort, lv2:OutputPort ;\n"; break;
        case PortDescription::Type::ControlInput: t << "\t\ta lv2:ControlPort, lv2:InputPort ;\n"; break;
        }
        // The index is the position in ports, so the vector must follow the order Lv2Effect uses:
        // audio inputs, audio outputs, then parameters. Another order would connect host buffers
        // to the wrong ports.
        t << "\t\tlv2:index " << i << " ;\n\t\tlv2:symbol " << quoted(p.symbol) << " ;\n\t\tlv2:name "
          << quoted(p.name);
        if (p.type == PortDescription::Type::ControlInput) {
            // Each optional clause starts with the semicolon that ends the one before, so the
            // block closes properly whichever clauses are present.
            t << " ;\n\t\tlv2:default " << number(p.defaultValue) << " ;\n\t\tlv2:minimum " << number(p.minimum)
              << " ;\n\t\tlv2:maximum " << number(p.maximum);
            if (p.toggled)
                t << " ;\n\t\tlv2:portProperty lv2:toggled";
            if (p.enumeration)
                t << " ;\n\t\tlv2:portProperty lv2:enumeration";
            // The first scale point brings the property name and later ones only a comma, so all
            // of them belong to one lv2:scalePoint list.
            for (size_t s = 0; s < p.scalePoints.size(); ++s)
                t << (s ? " , [\n" : " ;\n\t\tlv2:scalePoint [\n") << "\t\t\trdfs:label "
                  << quoted(p.scalePoints[s].label) << " ;\n\t\t\trdf:value " << number(p.scalePoints[s].value)
                  << "\n\t\t]";
        }
        t << "\n\t]";
    }
    t << " .\n";
    // These features match the UI code: Lv2Ui::create gives null without ui:parent, user changes
    // are written only in idle, and ui:resize is used when the host offers it.
    if (!b.uiUri.empty())
        t << "\n<" << b.uiUri
          << ">\n\ta ui:X11UI ;\n\tlv2:requiredFeature ui:parent, ui:idleInterface ;\n"
             "\tlv2:optionalFeature ui:resize ;\n\tlv2:extensionData ui:idleInterface .\n";
    return t.str();
}

} // namespace vkr::lv2
