#ifndef VKR_PLATFORM_LV2_LV2PLUGIN_H
#define VKR_PLATFORM_LV2_LV2PLUGIN_H

// Defined by the plug-in, beside createEffectInstance: the URIs its LV2 library answers to,
// for the plug-in and for its UI. They never change once released.
const char* lv2PluginUri();
const char* lv2UiUri();

#endif
