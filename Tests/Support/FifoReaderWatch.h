#pragma once
// FIFOs put where a program expects files, and a watch on them: while a FifoReaderWatch lives, a
// thread looks every few milliseconds whether anything has a FIFO open for reading (a reader that
// would wait for a writer for ever). It notes that and lets the reader go on (an empty read), so
// a test of a reader that blocks fails instead of hanging.

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vt::test {

class FifoReaderWatch {
public:
    // Makes a FIFO at the path, replacing what is there.
    static void make(const std::filesystem::path& path) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        ::mkfifo(path.c_str(), 0644);
    }
    // Watches the paths, as long as FIFOs are there.
    explicit FifoReaderWatch(std::vector<std::filesystem::path> fifos) : paths(std::move(fifos)) {
        watcher = std::thread([this] {
            while (!stopping) {
                for (const auto& path : paths) {
                    // Opening for writing without waiting succeeds only while a reader has it open.
                    // (Once the FIFO is set aside or replaced, nothing is there to open.)
                    struct stat info {};
                    if (::lstat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode))
                        continue;
                    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        readerSeen = readerSeen || (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode));
                        ::close(fd); // the reader reads an end of file and goes on
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~FifoReaderWatch() {
        stopping = true;
        watcher.join();
    }
    FifoReaderWatch(const FifoReaderWatch&) = delete;
    FifoReaderWatch& operator=(const FifoReaderWatch&) = delete;

    // Something opened one of the FIFOs for reading.
    bool sawReader() const { return readerSeen; }

private:
    std::vector<std::filesystem::path> paths;
    std::atomic<bool> stopping = false;
    std::atomic<bool> readerSeen = false;
    std::thread watcher;
};

} // namespace vt::test
