// Loads a VST plug-in library into this otherwise idle process as a host does (dlopen,
// VSTPluginMain), runs it for a second of audio at three settings of its parameters, and
// prints the process's thread count before the load, after it and after the blocks, the
// processor time the process used while it waited a tenth of a second after the load, and the
// processor time of the load itself:
//   threads <before> <loaded> <running> idle-cpu-seconds <s> load-cpu-seconds <s>
// The load test runs it under each BLAS/LAPACK. Exit status 1 when the plug-in cannot be built.

#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "vst/AEffect.h"

namespace {

int threads() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(tasks);
    }
    return count;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetSampleRate:
        return 48000;
    case audioMasterGetBlockSize:
        return 512;
    default:
        return 0;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <plug-in library>\n", argv[0]);
        return 2;
    }
    const int before = threads();
    const double start = cpuSeconds();
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using Entry = AEffect* (*)(audioMasterCallback);
    auto entry = reinterpret_cast<Entry>(dlsym(library, "VSTPluginMain"));
    AEffect* effect = entry ? entry(host) : nullptr;
    if (!effect)
        return 1;
    const int loaded = threads();
    const double cpu = cpuSeconds();
    const double load = cpu - start;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double idle = cpuSeconds() - cpu;

    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    effect->dispatcher(effect, effStartProcess, 0, 0, nullptr, 0.0f);
    std::vector<std::vector<float>> in(2, std::vector<float>(512)), out(2, std::vector<float>(512));
    float* inputs[] = {in[0].data(), in[1].data()};
    float* outputs[] = {out[0].data(), out[1].data()};
    // Every parameter at 0, then at 0.5, then at 1: every setting of the preamp's switches.
    for (int block = 0; block < 96; ++block) {
        if (block % 32 == 0)
            for (VstInt32 p = 0; p < effect->numParams; ++p)
                effect->setParameter(effect, p, 0.5f * static_cast<float>(block / 32));
        for (int i = 0; i < 512; ++i)
            in[0][i] = in[1][i] = 0.25f * std::sin(0.0576f * static_cast<float>(512 * block + i));
        effect->processReplacing(effect, inputs, outputs, 512);
    }
    const int running = threads();
    effect->dispatcher(effect, effStopProcess, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    std::printf("threads %d %d %d idle-cpu-seconds %.3f load-cpu-seconds %.3f\n", before, loaded, running, idle,
                load);
    return 0;
}
