/*
 * Writes 32-bit little-endian float WAV files through libsndfile, on a descriptor the writer opens
 * and closes itself. The constructor checks the rate and channel count, then opens the file. Each
 * write() checks its range and the size limit, interleaves the per-channel arrays a block at a
 * time, and starts writeback of every full mebibyte. close() must come last for errors to be seen:
 * it closes libsndfile, syncs and closes the descriptor, and throws the first failure, while the
 * destructor closes quietly.
 */
#include "Platform/Audio/WavWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sndfile.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace vt {

namespace {

// fitsInFloatWav keeps the sample bytes this far below the largest size a 32-bit RIFF header can
// state.
constexpr uint64_t wavHeaderAllowance = 4096;
// Frames per sf_writef_float call, which bounds the interleaving buffer to blockFrames times the
// channel count.
constexpr size_t blockFrames = 8192;

// The reason a libsndfile call failed: the system's error it left behind, if any.
int systemErrorAfter(int savedErrno) {
    // EIO stands in when libsndfile left errno at 0, so such a failure never carries reason 0.
    return savedErrno != 0 ? savedErrno : EIO;
}

} // namespace

WavWriterError WavWriterError::about(const std::filesystem::path& file, int systemError) {
    std::string text = "The audio file \"" + file.filename().string() + "\" could not be written";
    if (systemError != 0)
        text += ": " + std::generic_category().message(systemError);
    WavWriterError error(text + ".");
    error.reason = systemError;
    return error;
}

bool fitsInFloatWav(uint64_t frames, uint64_t channels) {
    constexpr uint64_t limit = 0xFFFFFFFFull - wavHeaderAllowance;
    if (channels == 0)
        return true;
    // For 2 channels: (4294967295 − 4096) / 8 = 536870399 frames at most.
    return frames <= limit / (channels * sizeof(float));
}

WavWriter::WavWriter(const std::filesystem::path& file, double sampleRate, int channels,
                     const std::filesystem::path& shownAs)
    : channelCount(channels), path(shownAs.empty() ? file : shownAs) {
    // Checked before open(), so bad arguments leave any existing file untouched.
    if (channels < 1 || !std::isfinite(sampleRate) || sampleRate < 1 || sampleRate > 0x7FFFFFFF)
        throw WavWriterError::about(path);
    descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        throw WavWriterError::about(path, errno);
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
    errno = 0;
    // SF_FALSE keeps libsndfile from closing the descriptor, which close() must still fsync and
    // close.
    handle = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (handle == nullptr) {
        const int reason = systemErrorAfter(errno);
        ::close(descriptor);
        descriptor = -1;
        throw WavWriterError::about(path, reason);
    }
}

WavWriter::~WavWriter() {
    if (handle != nullptr)
        sf_close(static_cast<SNDFILE*>(handle));
    if (descriptor >= 0)
        ::close(descriptor);
}

void WavWriter::write(const std::vector<std::vector<float>>& channels, size_t offset, size_t count) {
    if (handle == nullptr || channels.size() != static_cast<size_t>(channelCount))
        throw WavWriterError::about(path);
    for (const auto& channel : channels) {
        // Comparing count with size − offset cannot overflow as offset + count could.
        if (offset > channel.size() || count > channel.size() - offset)
            throw WavWriterError::about(path);
    }
    // The total across all calls is checked before any frame goes out, so a refused call adds
    // nothing to the file.
    if (!fitsInFloatWav(framesWritten + count, static_cast<uint64_t>(channelCount)))
        throw WavWriterError::about(path);
    const auto width = static_cast<size_t>(channelCount);
    interleaved.resize(std::min(count, blockFrames) * width);
    for (size_t done = 0; done < count;) {
        const size_t take = std::min(blockFrames, count - done);
        for (size_t c = 0; c < width; ++c) {
            const float* source = channels[c].data() + offset + done;
            for (size_t i = 0; i < take; ++i)
                interleaved[i * width + c] = source[i];
        }
        errno = 0;
        const sf_count_t written =
            sf_writef_float(static_cast<SNDFILE*>(handle), interleaved.data(), static_cast<sf_count_t>(take));
        if (written != static_cast<sf_count_t>(take))
            throw WavWriterError::about(path, systemErrorAfter(errno));
        done += take;
    }
    framesWritten += count;
    startWriteback();
}

void WavWriter::startWriteback() {
    // What libsndfile has handed to the system so far starts on its way to the disk, so the flush
    // at close() waits for the last part only. Only a hint: the flush still covers everything.
    constexpr off_t stride = off_t{1} << 20;
    const off_t written = ::lseek(descriptor, 0, SEEK_CUR);
    // The descriptor's position is what libsndfile has handed over: at 1.5 MiB with writebackStart
    // 0, bytes 0 to 1.5 MiB start out and the next range begins there.
    if (written - writebackStart >= stride) {
        ::sync_file_range(descriptor, writebackStart, written - writebackStart, SYNC_FILE_RANGE_WRITE);
        writebackStart = written;
    }
}

void WavWriter::close() {
    if (handle == nullptr)
        throw WavWriterError::about(path);
    errno = 0;
    const int closed = sf_close(static_cast<SNDFILE*>(handle));
    // The first failure wins: sf_close's error over fsync's, fsync's over close's.
    int reason = closed != 0 ? systemErrorAfter(errno) : 0;
    // Cleared before anything can throw, so the destructor never closes either twice.
    handle = nullptr;
    if (::fsync(descriptor) != 0 && reason == 0)
        reason = errno;
    if (::close(descriptor) != 0 && reason == 0)
        reason = errno;
    descriptor = -1;
    if (reason != 0)
        throw WavWriterError::about(path, reason);
}

void writeFloatWav(const std::filesystem::path& path, double sampleRate,
                   const std::vector<std::vector<float>>& channels) {
    WavWriter writer(path, sampleRate, static_cast<int>(channels.size()));
    writer.write(channels);
    // Called explicitly so sync and close failures throw instead of being lost in the destructor.
    writer.close();
}

} // namespace vt
