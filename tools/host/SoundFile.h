#ifndef VKR_TOOLS_HOST_SOUNDFILE_H
#define VKR_TOOLS_HOST_SOUNDFILE_H

// An audio file read or written through libsndfile, as interleaved float frames.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vkr::host {

class SoundFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SoundFile {
public:
    enum class Samples { Float, Pcm16, Pcm24 };

    // Opens a file for reading.
    static SoundFile read(const std::string& path);
    // Creates (or replaces) a WAV file. Integer samples are clipped to full scale.
    static SoundFile write(const std::string& path, int rate, int channels, Samples samples);

    SoundFile(SoundFile&& other) noexcept;
    SoundFile& operator=(SoundFile&&) = delete;
    ~SoundFile();

    int rate() const { return sampleRate; }
    int channels() const { return channelCount; }
    std::int64_t frames() const { return frameCount; }

    // Reads up to n frames; answers how many came (0 at the end).
    std::int64_t readFrames(float* interleaved, std::int64_t n);
    void writeFrames(const float* interleaved, std::int64_t n);
    // Flushes and closes; a failure to finish the file is reported.
    void close();

private:
    SoundFile(void* file, std::string path, int rate, int channels, std::int64_t frames);

    void* file;
    std::string path;
    int sampleRate;
    int channelCount;
    std::int64_t frameCount;
};

} // namespace vkr::host

#endif
