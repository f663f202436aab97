#ifndef VKR_CIRCUIT_ANALYSISTYPE_H
#define VKR_CIRCUIT_ANALYSISTYPE_H

namespace vkr {

// DC: operating point, no time stepping. AC: time stepping at the sampling rate.
enum AnalysisType { DC = 0, AC = 1 };

} // namespace vkr

#endif
