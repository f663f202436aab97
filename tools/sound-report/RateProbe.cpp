// rate-probe: the image and alias rejection of the preamp's rate changers at 0.6 of the host
// rate, as the effect builds them and as the model had them before (four alike second-order
// Butterworth sections at 0.485 of the host rate).
//
//   rate-probe
//
// Prints one line per rate changer, factor and host rate: "interpolator" or "decimator", the
// factor, the rate, then the rejection in dB (how far the image or alias comes out below a
// tone the filter passes) now and before. The interpolator's image of a tone at 0.4 of the host rate lies
// at 0.6; the decimator folds a component at 0.6 of the host rate to 0.4.

#include <cstdio>
#include <memory>

#include "VkrVST2Effect.h"
#include "core/Driver.h"
#include "core/VKRException.h"
#include "sound-report/RateChangerResponse.h"

namespace {

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

int probe() {
    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    const vkr::response::PropertyMap before = vkr::response::earlierRateChanger();
    for (bool interpolator : {true, false}) {
        const vkr::response::PropertyMap now = vkr::response::modelRateChanger(*effect->getDriver(), interpolator ? "G1" : "G2");
        for (int factor : {2, 4})
            for (double rate : {44100.0, 48000.0}) {
                // The tone and the component it leaves beyond 0.5 of the host rate, against
                // the same filter's gain for a tone at 0.4 of the host rate that passes.
                const double fin = (interpolator ? 0.4 : 0.6) * rate;
                const double fout = (interpolator ? 0.6 : 0.4) * rate;
                const double pass = 0.4 * rate;
                auto rejection = [&](const vkr::response::PropertyMap& properties) {
                    return vkr::response::rateChangerGain(interpolator, properties, factor, rate, pass, pass) -
                           vkr::response::rateChangerGain(interpolator, properties, factor, rate, fin, fout);
                };
                std::printf("%s %d %g %.2f %.2f\n", interpolator ? "interpolator" : "decimator", factor, rate,
                            rejection(now), rejection(before));
            }
    }
    return 0;
}

} // namespace

int main() {
    try {
        return probe();
    } catch (const vkr::VKRException& e) {
        std::fprintf(stderr, "rate-probe: %s\n", e.getMessage().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rate-probe: %s\n", e.what());
    }
    return 1;
}
