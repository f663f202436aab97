/*
 * Reads WAV data held in memory and converts its samples to float frames. init puts a stream over
 * the caller's bytes and walks the RIFF chunks as far as the data chunk, recording sample type,
 * channel count, rate, frame count and data offset. read relies on those fields to seek to a frame
 * and convert from there, so init must succeed first. Stream failures and unsupported formats are
 * reported as VKRException, with a place number or field name that tells which step failed.
 */
#include "dsp/AudioFileRead.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Util.h"
#include "core/VKRException.h"

namespace stk {

using vkr::toString;
using vkr::VKRException;

namespace {

const char* const kFieldPrefix = "AudioFileRead::getWavInfo Error while trying to read ";

// Assembled byte by byte, so the result does not depend on the host's byte order or on alignment:
// 44 AC 00 00 in hex gives 44100. The casts come before the shifts so that the top byte is not
// shifted into the sign bit of an int.
std::uint32_t le32(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint16_t le16(const unsigned char* b) {
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint64_t le64(const unsigned char* b) {
    return static_cast<std::uint64_t>(le32(b)) | static_cast<std::uint64_t>(le32(b + 4)) << 32;
}

// Bytes per sample, and the place numbers of the conversion's seek and read.
struct SampleLayout {
    std::size_t width;
    int seekPlace;
    int readPlace;
};

SampleLayout layoutOf(unsigned long type) {
    if (type == Stk::STK_SINT16)
        return {2, 784, 786};
    if (type == Stk::STK_SINT32)
        return {4, 807, 809};
    if (type == Stk::STK_FLOAT32)
        return {4, 830, 832};
    if (type == Stk::STK_FLOAT64)
        return {8, 846, 848};
    if (type == Stk::STK_SINT8)
        return {1, 862, 864};
    // What remains is the 24-bit type, the last of the six that getWavInfo can store.
    return {3, 903, 914};
}

// The sample at raw (of the file's data type) as a float, normalised or not.
float convert(unsigned long type, const unsigned char* raw, bool normalize) {
    if (type == Stk::STK_SINT16) {
        const float s = static_cast<std::int16_t>(le16(raw));
        // Maps -32768 to -1 and 32767 to just under 1.
        return normalize ? s * 0x1p-15f : s;
    }
    if (type == Stk::STK_SINT32) {
        // A float holds 24 significant bits, so large values are rounded here: 2147483647 becomes
        // 2^31, which normalises to exactly 1.
        const float s = static_cast<float>(static_cast<std::int32_t>(le32(raw)));
        return normalize ? s * 0x1p-31f : s;
    }
    if (type == Stk::STK_FLOAT32) {
        // The bits are copied unchanged into a float. Samples stored as floating point are
        // returned at their own scale, whatever normalize says.
        const std::uint32_t bits = le32(raw);
        float s;
        std::memcpy(&s, &bits, sizeof s);
        return s;
    }
    if (type == Stk::STK_FLOAT64) {
        const std::uint64_t bits = le64(raw);
        double s;
        std::memcpy(&s, &bits, sizeof s);
        return static_cast<float>(s);
    }
    if (type == Stk::STK_SINT8) {
        // 8-bit WAV samples are unsigned with silence at 128: 0 gives -128, or -1 normalised, and
        // 255 gives 127.
        const float s = static_cast<float>(static_cast<int>(raw[0]) - 128);
        return normalize ? s * 0x1p-7f : s;
    }
    // 24 bits in the top three bytes of a 32-bit word.
    const std::uint32_t word = static_cast<std::uint32_t>(raw[0]) << 8 |
                               static_cast<std::uint32_t>(raw[1]) << 16 |
                               static_cast<std::uint32_t>(raw[2]) << 24;
    // Placing the sample in the top bytes lets the cast supply its sign, but leaves it 256 times
    // too large. The factor 2^-8 takes that out again: bytes 00 00 80 give -2^31, which becomes
    // -8388608, or -1 when normalised.
    const float s = static_cast<float>(static_cast<std::int32_t>(word));
    return normalize ? s * 0x1p-31f : s * 0x1p-8f;
}

} // namespace

// Only the name is kept; the other arguments are ignored, and no data is read until init.
AudioFileRead::AudioFileRead(std::string name, bool, unsigned int, unsigned long, float)
    : fileName(std::move(name)) {}

AudioFileRead::~AudioFileRead() = default;

void AudioFileRead::init(const std::shared_ptr<std::vector<char>>& data, std::size_t size) {
    // size may be smaller than the vector, in which case just the first size bytes count as the
    // file.
    if (!data || size > data->size())
        throw VKRException("AudioFileRead: Error while reading header. 0");
    stream = std::make_unique<MemoryStream>(data->data(), size);
    // Holds on to data, whose memory the stream was given.
    bytes = data;
    streamSize = size;
    // Clears the previous file's description before parsing, so that if the new header is refused,
    // read throws instead of using old values.
    close();
    initInternal();
}

void AudioFileRead::initInternal() {
    char header[12];
    stream->read(header, sizeof header);
    const std::streamsize got = stream->gcount();
    if (got < static_cast<std::streamsize>(sizeof header))
        throw VKRException("AudioFileRead: Error while reading header. " + toString(got));
    // Bytes 4 to 7, the RIFF size, are read but not checked; the bounds come from streamSize
    // instead.
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        throw VKRException("AudioFileRead: File is not a wav file.");
    getWavInfo();
}

void AudioFileRead::sread(char* buffer, long count, int place) {
    stream->read(buffer, count);
    // A read that ends short of count sets the fail state too, so a caller that gets past here has
    // the whole buffer filled.
    if (stream->fail())
        throw VKRException("AudioFileRead " + toString(place) +
                           " Error while trying to read from the stream.");
}

void AudioFileRead::seek(long long offset, std::ios_base::seekdir direction, int place) {
    long long base = 0;
    if (direction == std::ios_base::cur)
        base = position();
    else if (direction == std::ios_base::end)
        base = static_cast<long long>(streamSize);
    const long long target = base + offset;
    // base is negative when tellg fails. A target equal to streamSize is allowed, as a chunk may
    // end exactly at the end of the file.
    if (base < 0 || target < 0 || target > static_cast<long long>(streamSize))
        throw VKRException("AudioFileRead: " + toString(place) +
                           " Error while trying to set position.");
    stream->seekg(static_cast<std::streamoff>(target), std::ios_base::beg);
    if (stream->fail())
        throw VKRException("AudioFileRead: " + toString(place) +
                           " Error while trying to set position.");
}

long long AudioFileRead::position() { return static_cast<long long>(stream->tellg()); }

void AudioFileRead::skip(std::uint64_t count, int place) {
    // Sizes come from the file: checked here as unsigned, so no size can point backwards.
    if (count > streamSize)
        throw VKRException("AudioFileRead: " + toString(place) +
                           " Error while trying to set position.");
    seek(static_cast<long long>(count), std::ios_base::cur, place);
}

void AudioFileRead::readField(char* buffer, std::size_t count, const char* what) {
    stream->read(buffer, static_cast<std::streamsize>(count));
    if (stream->fail())
        throw VKRException(std::string(kFieldPrefix) + what);
}

std::uint32_t AudioFileRead::readU32(const char* what) {
    unsigned char b[4];
    readField(reinterpret_cast<char*>(b), 4, what);
    return le32(b);
}

std::uint16_t AudioFileRead::readU16(const char* what) {
    unsigned char b[2];
    readField(reinterpret_cast<char*>(b), 2, what);
    return le16(b);
}

// Overwrites id even when it does not match, which lets the search loops carry on from the chunk
// just found.
bool AudioFileRead::readId(char id[4], const char* expected) {
    readField(id, 4, "id.");
    return std::memcmp(id, expected, 4) == 0;
}

// Returns true or throws. The steps follow the byte order of the file, so each read or skip
// depends on the ones before it having moved the position by the right amount.
bool AudioFileRead::getWavInfo() {
    char id[4];
    sread(id, 4, 150);
    // Chunks before the format chunk are skipped by their size as it stands.
    while (std::memcmp(id, "fmt ", 4) != 0) {
        unsigned char size[4];
        sread(reinterpret_cast<char*>(size), 4, 154);
        skip(le32(size), 159);
        // The result is not needed because the loop tests id itself. Each pass moves at least 8
        // bytes on, so a file with no format chunk ends in a read error, not an endless loop.
        readId(id, "fmt ");
    }

    const std::uint32_t chunkSize = readU32("chunkSize.");
    // The fields read below take 16 bytes: tag 2, channels 2, rate 4, skipped 6, bits 2.
    if (chunkSize < 16)
        throw VKRException("AudioFileRead::getWavInfo Invalid fmt chunk size " +
                           toString(chunkSize));
    std::int16_t tag = static_cast<std::int16_t>(readU16("chunkSize."));
    // 0xFFFE marks the extensible format, where the real tag sits in the extension. From the chunk
    // start, 2 + 14 leads to extSize at 16, and 18 + 6 to the tag at 24. The position then returns
    // to 2, so both forms share the code below.
    if (static_cast<std::uint16_t>(tag) == 0xFFFE) {
        if (chunkSize < 40)
            throw VKRException("AudioFileRead::getWavInfo Invalid fmt chunk size " +
                               toString(chunkSize));
        const long long remembered = position();
        skip(14, 185);
        const std::uint16_t extSize = readU16("extSize.");
        if (extSize == 0)
            throw VKRException("AudioFileRead::getWavInfo Invalid extSize 0");
        skip(6, 200);
        tag = static_cast<std::int16_t>(readU16("format_tag."));
        seek(remembered, std::ios_base::beg, 211);
    }
    if (tag != 1 && tag != 3)
        throw VKRException("Unsupported data format type: " + toString(tag));

    // Read as signed, so a count above 32767 turns negative and is refused along with 0.
    const std::int16_t channelCount = static_cast<std::int16_t>(readU16("temp."));
    if (channelCount <= 0)
        throw VKRException("AudioFileRead::getWavInfo Invalid number of channels " +
                           toString(channelCount));
    const std::int32_t rate = static_cast<std::int32_t>(readU32("srate."));
    if (rate <= 0)
        throw VKRException("AudioFileRead::getWavInfo Invalid sampling rate " + toString(rate));
    dataType = 0;
    // Steps over the byte rate and block alignment, which are not compared with the other fields.
    skip(6, 248);
    const std::int16_t bits = static_cast<std::int16_t>(readU16("temp."));
    unsigned long type = 0;
    if (tag == 3 && bits == 64)
        type = STK_FLOAT64;
    else if (tag == 3 && bits == 32)
        type = STK_FLOAT32;
    else if (tag == 1 && bits == 8)
        type = STK_SINT8;
    else if (tag == 1 && bits == 16)
        type = STK_SINT16;
    else if (tag == 1 && bits == 24)
        type = STK_SINT24;
    else if (tag == 1 && bits == 32)
        type = STK_SINT32;
    else
        throw VKRException("AudioFileRead: " + toString(bits) +
                           " bits per sample with data format " + toString(tag) +
                           " are not supported.");

    // Skips what is left of the chunk: 2 bytes for a size of 18, 24 for 40. The earlier check for
    // 16 keeps the subtraction from wrapping.
    skip(chunkSize - 16u, 281);
    // After the format chunk, odd-sized chunks are followed by a pad byte.
    while (!readId(id, "data")) {
        // Held in 64 bits so that padding a size of 0xFFFFFFFF cannot wrap to 0.
        std::uint64_t size = readU32("chunkSize.");
        if (size % 2 == 1)
            ++size;
        skip(size, 303);
    }
    const std::uint32_t dataBytes = readU32("bytes.");
    const long long offset = position();
    const std::uint64_t remaining = streamSize - static_cast<std::uint64_t>(offset);
    // Checked here, before anyone sizes a buffer by the frame count.
    if (dataBytes > remaining)
        throw VKRException("AudioFileRead::getWavInfo Data chunk of " + toString(dataBytes) +
                           " bytes runs past the end of the file: " + toString(remaining) +
                           " bytes follow.");

    // Counts frames, not bytes: 1000 bytes of 16-bit stereo give 8000 / 32 = 250. The division
    // drops an incomplete last frame, so 1003 bytes also give 250.
    fileSize = static_cast<unsigned long>(8u * static_cast<std::uint64_t>(dataBytes) /
                                          (static_cast<std::uint64_t>(bits) *
                                           static_cast<std::uint64_t>(channelCount)));
    // The description is stored only after all checks have passed, and wavFile is what opens the
    // way for read.
    channels = static_cast<unsigned int>(channelCount);
    fileRate = static_cast<float>(rate);
    dataType = type;
    dataOffset = static_cast<std::streamoff>(offset);
    byteswap = false;
    wavFile = true;
    return true;
}

void AudioFileRead::read(StkFrames& frames, unsigned long startFrame, bool doNormalize) {
    if (frames.frames() == 0)
        throw VKRException("AudioFileRead::read: StkFrames buffer size is zero ... no data read!");
    if (frames.channels() != channels)
        throw VKRException(
            "AudioFileRead::read: StkFrames argument has incompatible number of channels!");
    if (!wavFile || !stream)
        throw VKRException("AudioFileRead::read: No WAV file has been read.");
    // A start equal to fileSize is accepted and reads nothing. This check also keeps the
    // subtraction below from wrapping.
    if (startFrame > fileSize)
        throw VKRException("AudioFileRead::read: Start frame " + toString(startFrame) +
                           " lies beyond the " + toString(fileSize) + " frames of the file.");
    unsigned long n = frames.frames();
    // Near the end fewer frames are read than frames can hold; the entries past them are left as
    // they were.
    if (n > fileSize - startFrame)
        n = fileSize - startFrame;
    const SampleLayout layout = layoutOf(dataType);
    const std::size_t samples = static_cast<std::size_t>(n) * channels;
    // For 16-bit stereo, frame 100 lies 100 * 2 * 2 = 400 bytes after dataOffset.
    seek(dataOffset + static_cast<long long>(startFrame) * channels *
                          static_cast<long long>(layout.width),
         std::ios_base::beg, layout.seekPlace);
    std::vector<unsigned char> raw(samples * layout.width);
    sread(reinterpret_cast<char*>(raw.data()), static_cast<long>(raw.size()), layout.readPlace);
    for (std::size_t i = 0; i < samples; ++i) {
        const float value = convert(dataType, raw.data() + i * layout.width, doNormalize);
        // Files with floating-point samples can hold NaN or infinity. Samples before the bad one
        // have already been written to frames when this throws.
        if (!std::isfinite(value))
            throw VKRException("AudioFileRead::read: Sample " + toString(i) +
                               " is not a finite number.");
        frames[i] = value;
    }
    frames.setDataRate(fileRate);
}

// Resets the description but keeps the stream and bytes; read then throws until init succeeds
// again.
void AudioFileRead::close() {
    wavFile = false;
    fileSize = 0;
    channels = 0;
    dataType = 0;
    fileRate = 0.0f;
}

} // namespace stk
