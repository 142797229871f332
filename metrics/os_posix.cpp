/*
 * Gives the metrics writer its locks, one background thread, clocks and file access through POSIX
 * calls. Os_Start_Thread stores the loop and runs it on the thread; Os_Wait sleeps until its time
 * is up or Os_Wake is called, and Os_Join_Thread waits for the loop to return, so the loop must be
 * told to end and woken first. The locks and the thread's state are globals, so there is room for
 * one such thread per process. Os_Replace keeps no file open between calls.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "metrics/os.h"

namespace {

pthread_mutex_t buffer_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t model_lock = PTHREAD_MUTEX_INITIALIZER;
uint32_t files_opened = 0;
pthread_mutex_t wake_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wake_cond = PTHREAD_COND_INITIALIZER;
// Guarded by `wake_lock`. It remembers a wake that comes while no one waits, which the condition
// alone would lose.
bool woken = false;
pthread_t thread;
bool thread_started = false;
void (*thread_loop)() = nullptr;

void* Run(void*) {
    thread_loop();
    return nullptr;
}

bool Join(const char* folder, const char* name, char* out, size_t room) {
    int n = snprintf(out, room, "%s/%s", folder, name);
    // snprintf returns the length the whole path needs, so a result of `room` or more means it was
    // cut. Such a path is refused, as it would name another file.
    return n > 0 && static_cast<size_t>(n) < room;
}

uint64_t Ms(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

}  // namespace

void Os_Buffer_Lock() { pthread_mutex_lock(&buffer_lock); }
void Os_Buffer_Unlock() { pthread_mutex_unlock(&buffer_lock); }
bool Os_Buffer_Try_Lock() { return pthread_mutex_trylock(&buffer_lock) == 0; }
void Os_Model_Lock() { pthread_mutex_lock(&model_lock); }
bool Os_Model_Try_Lock() { return pthread_mutex_trylock(&model_lock) == 0; }
void Os_Model_Unlock() { pthread_mutex_unlock(&model_lock); }

bool Os_Start_Thread(void (*loop)()) {
    // Set before the thread is created, as Run reads it at once.
    thread_loop = loop;
    thread_started = pthread_create(&thread, nullptr, Run, nullptr) == 0;
    return thread_started;
}

bool Os_Wait(uint32_t ms) {
    timespec until;
    // The condition has default attributes, so its deadline is a moment on the realtime clock, not
    // a duration.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // The nanoseconds must stay below one second or the wait is refused. With 800000000 on the
    // clock and 1500 ms to wait, the sum is 1300000000, which becomes one more second and
    // 300000000.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&wake_lock);
    // A condition can wake without a signal, so the flag decides. The deadline is absolute, so
    // going round again does not lengthen the wait.
    while (!woken) {
        if (pthread_cond_timedwait(&wake_cond, &wake_lock, &until) != 0) {
            break;
        }
    }
    bool was = woken;
    // The wake is used up here; several wakes before one wait count as one.
    woken = false;
    pthread_mutex_unlock(&wake_lock);
    return was;
}

void Os_Wake() {
    // Under the lock, so that the wake cannot fall between the waiter's look at the flag and its
    // sleep.
    pthread_mutex_lock(&wake_lock);
    woken = true;
    pthread_cond_signal(&wake_cond);
    pthread_mutex_unlock(&wake_lock);
}

void Os_Join_Thread(uint32_t) {
    if (thread_started) {
        pthread_join(thread, nullptr);
        // A thread may be joined only once; a second call then does nothing.
        thread_started = false;
    }
}

uint64_t Os_Now_Ms() { return Ms(CLOCK_MONOTONIC); }
uint64_t Os_Wall_Ms() { return Ms(CLOCK_REALTIME); }

uint32_t Os_Pid() { return static_cast<uint32_t>(getpid()); }

void Os_Program(char* out, size_t room) {
    char path[1024];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no NUL, hence the byte kept free above. On failure `n` is -1 and the name
    // becomes empty.
    path[n > 0 ? n : 0] = '\0';
    const char* slash = strrchr(path, '/');
    snprintf(out, room, "%s", slash != nullptr ? slash + 1 : path);
}

Os_Replace_Result Os_Replace(const char* folder, const char* name, const char* text, size_t n, bool,
                             uint32_t& error) {
    char path[1200], temp[1200];
    char temp_name[300];
    snprintf(temp_name, sizeof temp_name, "%s.tmp", name);
    if (!Join(folder, name, path, sizeof path) || !Join(folder, temp_name, temp, sizeof temp)) {
        error = ENAMETOOLONG;
        return OS_FAILED;
    }
    ++files_opened;
    // O_TRUNC empties a temporary file left by an earlier run; O_CLOEXEC keeps the descriptor from
    // programs the host starts.
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = static_cast<uint32_t>(errno);
        return OS_FAILED;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so it goes on from where it stopped.
    while (done < n) {
        ssize_t w = write(fd, text + done, n - done);
        if (w <= 0) {
            // Read before close and unlink, which may change errno.
            error = static_cast<uint32_t>(errno);
            close(fd);
            unlink(temp);
            return OS_FAILED;
        }
        done += static_cast<size_t>(w);
    }
    close(fd);
    if (rename(temp, path) != 0) {
        error = static_cast<uint32_t>(errno);
        unlink(temp);
        return OS_FAILED;
    }
    error = 0;
    return OS_REPLACED;
}

bool Os_Remove(const char* folder, const char* name) {
    char path[1200];
    // A file that was not there counts as gone.
    return Join(folder, name, path, sizeof path) && (unlink(path) == 0 || errno == ENOENT);
}

size_t Os_List(const char* folder, const char* prefix, const char* suffix, char (*names)[256], size_t max) {
    ++files_opened;
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        return 0;
    }
    size_t count = 0;
    size_t p = strlen(prefix), s = strlen(suffix);
    for (dirent* e = readdir(dir); e != nullptr && count < max; e = readdir(dir)) {
        size_t len = strlen(e->d_name);
        // The length test keeps prefix and suffix from sharing characters: "abc" does not match
        // "ab" with "bc". Below 256, the name and its NUL fit an entry.
        if (len >= p + s && len < 256 && strncmp(e->d_name, prefix, p) == 0 &&
            strcmp(e->d_name + len - s, suffix) == 0) {
            memcpy(names[count++], e->d_name, len + 1);
        }
    }
    closedir(dir);
    return count;
}

size_t Os_Read_Head(const char* folder, const char* name, char* out, size_t room) {
    char path[1200];
    // With no room there is not even space for the NUL. On this and a failed open `out` is left
    // untouched, so the caller must look at the count first.
    if (room == 0 || !Join(folder, name, path, sizeof path)) {
        return 0;
    }
    ++files_opened;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    ssize_t n = read(fd, out, room - 1);
    close(fd);
    size_t got = n > 0 ? static_cast<size_t>(n) : 0;
    out[got] = '\0';
    return got;
}

void Os_Replace_End() {}

uint32_t Os_Files_Opened() { return files_opened; }
