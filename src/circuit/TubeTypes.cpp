/*
 * Supplies the parameter texts of the built-in tubes and, for triodes and pentodes each, a table
 * that leads from a type name to the matching map. A table entry holds a getter, not the map
 * itself, so a lookup by name yields a function whose call returns the one shared map by
 * reference. Nothing is converted here: numbers stay strings, and the code that receives a map
 * does the parsing.
 */
#include "circuit/TubeTypes.h"

namespace vkr {

namespace {

// The map is a template argument, so each map gets a plain function of its own with no captured
// state. The map must therefore be an object with static storage, as the namespace-level ones
// below are.
template <const std::unordered_map<std::string, std::string>& map>
const std::unordered_map<std::string, std::string>& get() {
    return map;
}

} // namespace

// The type maps come first: the tables below hand out references to them.

const std::unordered_map<std::string, std::string> triode_12AX7::properties = {
    {"Vct", "0.0"},    {"Kp", "600.0"},     {"Kvb", "300.0"},  {"mu", "100.0"},
    {"Ex", "1.4"},     {"Kg", "1060.0"},    {"Vc", "0.53"},    {"VgkMax", "4.0"},
    {"VgkMin", "-8.0"}, {"VpMax", "400.0"}, {"Igc", "3.14e-4"}, {"N", "3.0"},
    {"DeltaVpk", "2"}, {"DeltaVgk", "0.01"}};

// Without steps: the plate tables use the model defaults (10 V, 0.2 V), the grid table 0.01 V.
const std::unordered_map<std::string, std::string> triode_12AY7::properties = {
    {"Vct", "0.0"},     {"Kp", "409.96"},   {"Kvb", "300.0"},   {"mu", "44.16"},
    {"Ex", "1.113"},    {"Kg", "1192.4"},   {"Vc", "0.53"},     {"VgkMax", "8.0"},
    {"VgkMin", "-11.0"}, {"VpMax", "400.0"}, {"Igc", "3.14e-4"}, {"N", "3.0"}};

// A new type needs its map declared in a namespace in the header, since the qualified definition
// above refers back to that declaration, and an entry here to be found by name.
const tube::TypeTable triode::properties = {
    {"12AX7", get<triode_12AX7::properties>}, {"12AY7", get<triode_12AY7::properties>}};

// The pentode maps carry two divisors, Kg1 and Kg2, where the triode maps have a single Kg, so a
// map of one kind cannot stand in for the other.
const std::unordered_map<std::string, std::string> pentode_JJEL34::properties = {
    {"Vct", "0.0"},   {"Kp", "51.85"},     {"Kvb", "25.4"},  {"mu", "11.5"},
    {"Ex", "1.35"},   {"Kg1", "650.2"},    {"Kg2", "6000.0"}, {"Vc", "0.53"},
    {"VgkMax", "8.0"}, {"VgkMin", "-8.0"}, {"VpMax", "650.0"}, {"Igc", "3.14e-4"},
    {"N", "3.0"}};

const std::unordered_map<std::string, std::string> pentode_5881::properties = {
    {"Vct", "0.0"},   {"Kp", "53.86"},     {"Kvb", "14.4"},  {"mu", "8.35"},
    {"Ex", "1.484"},  {"Kg1", "2507.1"},   {"Kg2", "4500.0"}, {"Vc", "0.53"},
    {"VgkMax", "8.0"}, {"VgkMin", "-8.0"}, {"VpMax", "650.0"}, {"Igc", "3.14e-4"},
    {"N", "3.0"}};

// VgkMin to VgkMax spans 60 here, against 16 for JJEL34, and at the DeltaVgk of 0.01 that makes
// 6000 steps. Widening the range or shrinking the step raises that number.
const std::unordered_map<std::string, std::string> pentode_GE6L6GC::properties = {
    {"Vct", "0.0"},     {"Kp", "30.98"},      {"Kvb", "19.4"},   {"mu", "9.88"},
    {"Ex", "1.442"},    {"Kg1", "1686.6"},    {"Kg2", "4500.0"}, {"Vc", "0.0"},
    {"VgkMax", "20.0"}, {"VgkMin", "-40.0"},  {"VpMax", "650.0"}, {"Igc", "1.0e-3"},
    {"N", "1.23"},      {"DeltaVgk", "0.01"}};

const std::unordered_map<std::string, std::string> pentode_KT66::properties = {
    {"Vct", "0.0"},   {"Kp", "34.89"},     {"Kvb", "22.3"},  {"mu", "11.68"},
    {"Ex", "1.197"},  {"Kg1", "510.9"},    {"Kg2", "4500.0"}, {"Vc", "0.53"},
    {"VgkMax", "8.0"}, {"VgkMin", "-8.0"}, {"VpMax", "650.0"}, {"Igc", "3.14e-4"},
    {"N", "3.0"}};

// The span is 70, so 7000 steps of 0.01. "4500" and "0.00" are the same numbers as "4500.0" and
// "0.0" once parsed.
const std::unordered_map<std::string, std::string> pentode_GE6V6GT::properties = {
    {"Vct", "0.00"},    {"Kp", "38.07"},     {"Kvb", "30.2"},   {"mu", "12.67"},
    {"Ex", "1.198"},    {"Kg1", "915.0"},    {"Kg2", "4500"},   {"Vc", "0.0"},
    {"VgkMax", "30.0"}, {"VgkMin", "-40.0"}, {"VpMax", "650.0"}, {"Igc", "2.2e-4"},
    {"N", "1.5"},       {"DeltaVgk", "0.01"}};

const tube::TypeTable pentode::properties = {
    {"JJEL34", get<pentode_JJEL34::properties>},
    {"5881", get<pentode_5881::properties>},
    {"GE6L6GC", get<pentode_GE6L6GC::properties>},
    {"KT66", get<pentode_KT66::properties>},
    {"GE6V6GT", get<pentode_GE6V6GT::properties>}};

} // namespace vkr
