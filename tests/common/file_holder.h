// Another process that holds a file the ways a running product does: open
// for reading or for writing, mapped (its handle closed again), or running
// it as a program. start() comes back once the child holds the file (it
// says so through a pipe, or for a program its exec closes that pipe);
// release() lets it go and waits for the child to end.
#pragma once

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class file_holder {
public:
    enum how { OPEN_READ, OPEN_WRITE, MAPPED, RUNNING };

    file_holder() = default;
    file_holder(const file_holder &) = delete;
    file_holder &operator=(const file_holder &) = delete;
    ~file_holder() { release(); }

    // True once the child holds path. A program given to RUNNING waits on
    // its standard input, which the child reads from the parent.
    bool start(const std::string &path, how way)
    {
        int ready[2], hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return false;
        if (pipe2(hold, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            if (way == RUNNING) {
                dup2(hold[0], 0);
                char *const argv[] = {const_cast<char *>(path.c_str()), nullptr};
                execv(path.c_str(), argv);
                const char failed = 0;
                if (write(ready[1], &failed, 1) != 1) {
                }
                _exit(127);
            }
            int fd = open(path.c_str(), way == OPEN_WRITE ? O_WRONLY : O_RDONLY);
            if (fd < 0)
                _exit(1);
            if (way == MAPPED) {
                if (mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED)
                    _exit(1);
                close(fd);
            }
            const char held = 1;
            if (write(ready[1], &held, 1) != 1)
                _exit(1);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        if (pid_ < 0) {
            close(ready[0]);
            release();
            return false;
        }
        // A program holds the file once its exec closed the pipe without a
        // word (a failed exec says 0); the other ways say 1.
        char c = 0;
        ssize_t got;
        do {
            got = read(ready[0], &c, 1);
        } while (got < 0 && errno == EINTR);
        close(ready[0]);
        return way == RUNNING ? got == 0 : got == 1 && c == 1;
    }

    void release()
    {
        if (hold_ >= 0)
            close(hold_);
        hold_ = -1;
        if (pid_ > 0) {
            int ws;
            waitpid(pid_, &ws, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
};
