/*
 * Wraps one libsndfile handle, which the object owns alone. The two static functions open and
 * check the file, then pass the handle to the private constructor; moving hands it on and leaves
 * null behind. The destructor closes silently, so a writer that needs to know the file is complete
 * must call close.
 */
#include "host/SoundFile.h"

#include <sndfile.h>

#include <utility>

namespace vkr::host {

namespace {

SNDFILE* handle(void* file) { return static_cast<SNDFILE*>(file); }

} // namespace

SoundFile SoundFile::read(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // No handle exists after a failed open, so the error text is asked for with null.
    if (!file)
        throw SoundFileError("cannot read " + path + ": " + sf_strerror(nullptr));
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
        // No SoundFile owns the handle yet, so it is closed before throwing.
        sf_close(file);
        throw SoundFileError(path + ": not a usable audio file");
    }
    return SoundFile(file, path, info.samplerate, info.channels, info.frames);
}

SoundFile SoundFile::write(const std::string& path, int rate, int channels, Samples samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | (samples == Samples::Pcm16   ? SF_FORMAT_PCM_16
                                   : samples == Samples::Pcm24 ? SF_FORMAT_PCM_24
                                                               : SF_FORMAT_FLOAT);
    // Checked before opening, because opening for writing would already empty an existing file.
    if (!sf_format_check(&info))
        throw SoundFileError("cannot write " + path + ": " + std::to_string(channels) +
                             " channels at " + std::to_string(rate) + " Hz is not a valid WAV format");
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw SoundFileError("cannot write " + path + ": " + sf_strerror(nullptr));
    // Without clipping, a sample of 1.2 could wrap around when converted to integers. Float files
    // keep such values.
    if (samples != Samples::Float)
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return SoundFile(file, path, rate, channels, 0);
}

SoundFile::SoundFile(void* file, std::string path, int rate, int channels, std::int64_t frames)
    : file(file), path(std::move(path)), sampleRate(rate), channelCount(channels), frameCount(frames) {}

SoundFile::SoundFile(SoundFile&& other) noexcept
    : file(std::exchange(other.file, nullptr)), path(std::move(other.path)), sampleRate(other.sampleRate),
      channelCount(other.channelCount), frameCount(other.frameCount) {}

SoundFile::~SoundFile() {
    if (file)
        sf_close(handle(file));
}

// Counts are in frames, so the buffer needs n times the channel count: 512 stereo frames take 1024
// floats.
std::int64_t SoundFile::readFrames(float* interleaved, std::int64_t n) {
    sf_count_t got = sf_readf_float(handle(file), interleaved, n);
    // A short read is normal at the end of the file and is an error only if the library recorded
    // one.
    if (got < 0 || (got < n && sf_error(handle(file)) != SF_ERR_NO_ERROR))
        throw SoundFileError("cannot read " + path + ": " + sf_strerror(handle(file)));
    return got;
}

void SoundFile::writeFrames(const float* interleaved, std::int64_t n) {
    if (sf_writef_float(handle(file), interleaved, n) != n)
        throw SoundFileError("cannot write " + path + ": " + sf_strerror(handle(file)));
    // Reached only after a complete write, so a failed block is not counted.
    frameCount += n;
}

void SoundFile::close() {
    if (!file)
        return;
    // The member is cleared first, so the destructor cannot close the handle again if this throws.
    // A second call does nothing.
    SNDFILE* f = handle(std::exchange(file, nullptr));
    if (sf_close(f) != 0)
        throw SoundFileError("cannot finish " + path);
}

} // namespace vkr::host
