#ifndef VKR_PLUGIN_BUILTINMODEL_H
#define VKR_PLUGIN_BUILTINMODEL_H

#include <cstddef>

// The plug-in's model: both channels of the preamp, their routing and the nine controls, as
// one plain ASCII XML text for vkr::Driver::init. builtInModelLength counts the characters
// without the terminating zero.
extern const char builtInModelText[];
extern const std::size_t builtInModelLength;

#endif
