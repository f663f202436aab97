// The plug-in's exported entry points. Built into every plug-in library (not into a static
// library, where nothing would pull it in); the plug-in supplies createEffectInstance.

#include "vst/AudioEffect.h"
#include "vst/CallGuard.h"

extern "C" {

__attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    return vkr::vst::guarded<AEffect*>(nullptr, [&]() -> AEffect* {
        // A host that answers no VST version gets no effect.
        if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
            return nullptr;
        AudioEffect* effect = createEffectInstance(audioMaster);
        return effect ? effect->getAeffect() : nullptr;
    });
}

// Older hosts look for "main" with the same signature; a C++ function cannot be named
// main, so the symbol name is given to the linker directly.
__attribute__((visibility("default"))) AEffect* vstLegacyMain(audioMasterCallback audioMaster)
    __asm__("main");
AEffect* vstLegacyMain(audioMasterCallback audioMaster) { return VSTPluginMain(audioMaster); }

} // extern "C"
