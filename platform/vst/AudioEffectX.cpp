/*
 * Answers the host's 2.x opcodes through virtual operations, so an effect changes an answer by
 * overriding one of them. The text queries reach an override only with a non-null buffer; opcodes
 * not listed go on to the base dispatcher. Calls to the host pass this effect's own record through
 * audioMaster and allow for a null callback.
 */
#include "vst/AudioEffectX.h"

#include "vst/CallGuard.h"

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effGetProgramNameIndexed:
        // The category is clamped, not wrapped: on a 64-bit host 0x100000000 becomes 2147483647
        // instead of 0.
        return text && getProgramNameIndexed(vkr::vst::toInt32(value), index, text) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effGetEffectName:
        return text && getEffectName(text) ? 1 : 0;
    case effGetVendorString:
        return text && getVendorString(text) ? 1 : 0;
    case effGetProductString:
        return text && getProductString(text) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effCanDo:
        return text ? canDo(text) : 0;
    case effGetTailSize:
        return getGetTailSize();
    case effGetVstVersion:
        return getVstVersion();
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

bool AudioEffectX::getEffectName(char*) { return false; }

bool AudioEffectX::getVendorString(char*) { return false; }

bool AudioEffectX::getProductString(char*) { return false; }

VstIntPtr AudioEffectX::canDo(char*) { return 0; }

// With numParams 8, indexes 0 to 7 pass, -1 and 8 fail.
bool AudioEffectX::canParameterBeAutomated(VstInt32 index) { return index >= 0 && index < numParams; }

bool AudioEffectX::getProgramNameIndexed(VstInt32, VstInt32, char*) { return false; }

bool AudioEffectX::beginEdit(VstInt32 index) {
    // A host that acts on the call but returns 0 also reads as false.
    return audioMaster && audioMaster(&cEffect, audioMasterBeginEdit, index, 0, nullptr, 0.0f) != 0;
}

bool AudioEffectX::endEdit(VstInt32 index) {
    return audioMaster && audioMaster(&cEffect, audioMasterEndEdit, index, 0, nullptr, 0.0f) != 0;
}

bool AudioEffectX::__isInputConnectedDeprecated(VstInt32 input) {
    if (!audioMaster)
        return true;
    return audioMaster(&cEffect, audioMasterPinConnected, input, 1, nullptr, 0.0f) == 0;
}
