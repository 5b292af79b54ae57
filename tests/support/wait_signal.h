// An int that threads wait on, with the calls of std::atomic<int> that the
// stress tests use, on a mutex and a condition variable. Not atomic wait:
// mingw's GCC 12 build of it lost a wake-up under Wine, and a test must not
// hang on the tool instead of the library.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vantle::test {

class Signal {
public:
    explicit Signal(int value = 0) : value_(value) {}

    int load() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void store(int value) {
        {
            std::lock_guard lock(mutex_);
            value_ = value;
        }
        changed_.notify_all();
    }
    int fetch_add(int n) {
        int old;
        {
            std::lock_guard lock(mutex_);
            old = value_;
            value_ += n;
        }
        changed_.notify_all();
        return old;
    }
    // Returns once the value is other than `old`.
    void wait(int old) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return value_ != old; });
    }
    // Every change notifies already; kept so that callers read as before.
    void notify_all() { changed_.notify_all(); }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int value_;
};

}  // namespace vantle::test
