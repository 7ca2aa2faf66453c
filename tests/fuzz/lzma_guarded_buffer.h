// Fuzz helper: a writable region whose last byte lies right below a PROT_NONE page, so that any write (or
// read) past the end faults even where the sanitizer cannot see it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace tarno_fuzz {

class guarded_buffer {
public:
    explicit guarded_buffer(size_t bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = (bytes + page - 1) / page * page + page;
        void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        region_ = static_cast<uint8_t*>(p);
        if (mprotect(region_ + mapped_ - page, page, PROT_NONE) != 0) std::abort();
        data_ = region_ + (mapped_ - page - bytes);
    }
    ~guarded_buffer() { munmap(region_, mapped_); }
    guarded_buffer(const guarded_buffer&) = delete;
    guarded_buffer& operator=(const guarded_buffer&) = delete;
    uint8_t* data() { return data_; }

private:
    uint8_t* region_;
    uint8_t* data_;
    size_t mapped_;
};

}  // namespace tarno_fuzz
