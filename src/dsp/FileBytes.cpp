/*
 * Opens regular files and reads them whole into memory. open returns an empty handle with errno
 * set on failure, whereas readAll throws and names the owner passed in by the caller.
 */
#include "dsp/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/Util.h"
#include "core/VKRException.h"

namespace vkr {

FileBytes::Handle FileBytes::open(const std::string& path) {
    Handle none(nullptr, &std::fclose);
    // O_NONBLOCK keeps the call from waiting for a writer when the path is a FIFO, which the file
    // type check then rejects.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return none;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // status starts zeroed, so a failed fstat gives EINVAL. The reason is set after close,
        // which may change errno itself.
        const int reason = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = reason;
        return none;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return none;
    }
    // From here fclose also closes the descriptor, so it must not be closed separately.
    return Handle(file, &std::fclose);
}

long long FileBytes::readAll(std::FILE* file, const std::string& path, const std::string& owner,
                             std::shared_ptr<std::vector<char>>& bytes) {
    const long long size = fseeko(file, 0, SEEK_END) == 0 ? static_cast<long long>(ftello(file))
                                                         : -1LL;
    if (size < 0 || fseeko(file, 0, SEEK_SET) != 0)
        throw VKRException(owner + ": Cannot determine length of the file " + path);
    if (size == 0)
        throw VKRException(owner + ": Empty file " + path);
    if (size > maxFileSize)
        throw VKRException(owner + ": File too large " + path + ": " + toString(size) +
                           " bytes, at most " + toString(maxFileSize) + " are read.");
    // Allocated only once the size is known to lie between 1 and maxFileSize.
    auto data = std::make_shared<std::vector<char>>(static_cast<std::size_t>(size), 0);
    const std::size_t read = std::fread(data->data(), 1, data->size(), file);
    if (read != data->size())
        throw VKRException(owner + ": Read only " + toString(read) + " out of " + toString(size) +
                           " characters.");
    // Assigned last, so a short read leaves the caller's pointer unchanged.
    bytes = data;
    return size;
}

} // namespace vkr
