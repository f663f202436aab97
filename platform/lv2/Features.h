#ifndef VKR_PLATFORM_LV2_FEATURES_H
#define VKR_PLATFORM_LV2_FEATURES_H

#include <lv2/core/lv2.h>

#include <cstring>

namespace vkr::lv2 {

// The data of the host's feature with that URI; null when the host gives none.
inline const void* featureData(const LV2_Feature* const* features, const char* uri) {
    if (!features)
        return nullptr;
    for (const LV2_Feature* const* f = features; *f; ++f)
        if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

} // namespace vkr::lv2

#endif
