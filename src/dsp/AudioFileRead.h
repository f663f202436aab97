#ifndef VKR_DSP_AUDIOFILEREAD_H
#define VKR_DSP_AUDIOFILEREAD_H

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>
#include <stk/Stk.h>

#include <cstddef>
#include <ios>
#include <memory>
#include <string>
#include <vector>

namespace stk {

// Our WAV reader: parses a whole WAV file held in memory and converts its samples into an
// StkFrames buffer. Integer PCM of 8 (unsigned), 16, 24 and 32 bits and IEEE float of 32 and
// 64 bits, in the plain and the extensible format chunk, any number of channels.
//
// The bytes are untrusted: chunk sizes are unsigned and every seek goes forward (or back to a
// position already read) and stays inside the bytes, so every file ends in an answer; the
// format chunk, channel count, sampling rate and data size are checked before anything is
// allocated from them, and float samples that are not finite are refused. Every failure is a
// vkr::VKRException with the message of the step that failed.
class AudioFileRead : public Stk {
public:
    // The name is kept for init<Reader>; the raw-file description is not used.
    AudioFileRead(std::string fileName, bool typeRaw = false, unsigned int nChannels = 1,
                  unsigned long format = 0, float rate = 0.0f);
    ~AudioFileRead() override;
    AudioFileRead(const AudioFileRead&) = delete;
    AudioFileRead& operator=(const AudioFileRead&) = delete;

    // Fetches the file with Reader(file name) (vkr::FileReader or vkr::DllResourceReader)
    // and parses it.
    template <typename Reader>
    void init() {
        Reader reader(fileName);
        init(reader.getDataVector(), static_cast<std::size_t>(reader.getFileSize()));
    }
    // Parses the first size bytes of a file already in memory (shared, not copied).
    void init(const std::shared_ptr<std::vector<char>>& bytes, std::size_t size);

    // Header check, then getWavInfo.
    void initInternal();
    // Walks the chunks up to the samples.
    bool getWavInfo();

    // Converts frames.frames() frames from startFrame on (fewer at the end of the file) into
    // frames, normalised to [-1, 1) when doNormalize is set. The buffer's channel count must
    // be the file's; startFrame may not lie beyond the end.
    void read(StkFrames& frames, unsigned long startFrame = 0, bool doNormalize = true);

    // Clears the WAV flag, frame count, channels, data type and rate.
    void close();

    // Reads count bytes; a short read is refused with the place number.
    void sread(char* buffer, long count, int place);
    // Positions the stream at offset from direction; a position outside the bytes is refused.
    void seek(long long offset, std::ios_base::seekdir direction, int place);

    const std::string& getFileName() const { return fileName; }
    unsigned long getFileSize() const { return fileSize; }
    unsigned int getChannels() const { return channels; }
    unsigned long getDataType() const { return dataType; }
    float getFileRate() const { return fileRate; }
    bool isWav() const { return wavFile; }

private:
    using MemoryStream = boost::iostreams::stream<boost::iostreams::array_source>;

    // Reads a field of the chunk walk; a short read is refused with what it was.
    void readField(char* buffer, std::size_t count, const char* what);
    std::uint32_t readU32(const char* what);
    std::uint16_t readU16(const char* what);
    bool readId(char id[4], const char* expected);
    // Seeks count bytes further; refused beyond the end.
    void skip(std::uint64_t count, int place);
    long long position();

    std::string fileName;
    std::shared_ptr<std::vector<char>> bytes;
    bool byteswap = false;
    bool wavFile = false;
    unsigned long fileSize = 0;
    std::streamoff dataOffset = 0;
    unsigned int channels = 0;
    unsigned long dataType = 0;
    float fileRate = 0.0f;
    std::unique_ptr<MemoryStream> stream;
    std::size_t streamSize = 0;
};

} // namespace stk

#endif
