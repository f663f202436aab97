#ifndef VKR_PLUGIN_TRANSFERFUNCTIONS_H
#define VKR_PLUGIN_TRANSFERFUNCTIONS_H

// The mappings from a control value v (a host parameter, 0 to 1) to the property values the
// controls drive, each operation rounded to float. They capture nothing, so each converts to
// a vkr::Control transfer function as it is. Values outside 0 to 1 and NaN are the caller's
// to keep away: the potentiometers and rate changers these feed refuse what they give then.
namespace transfer {

// Output volume: v * 0.02.
float outputVolume(float v);
// Gain potentiometer taper: 0.2 v below 0.5, (v - 0.5) * 1.8 + 0.1 from 0.5 on, so 0, 0.5
// and 1 give 0, 0.1 and 1.
float gainTaper(float v);
// Oversampling factor: 2 to the power of 2 v snapped to the nearest whole power, so every
// value gives one of the switch's factors 1, 2 and 4 (0, 0.5 and 1), and the rate changers'
// whole-number factor always agrees with their graphs' rate multipliers.
float oversamplingFactor(float v);
// Inverse switch: 1 - v.
float inverseSwitch(float v);
// Input gain: v + v, unity at 0.5.
float inputGain(float v);

} // namespace transfer

#endif
