#include "server_main.hpp"

#include <malloc.h>

namespace {

// glibc adjusts its thresholds as it goes: a request's reply buffers of a
// few MiB end up mapped on their own or trimmed off the heap when freed, and
// the next request faults every page of them back in (about a thousand
// faults for the docket list). Fixed thresholds keep freed buffers in the
// heap for reuse, at the cost of holding up to the trim threshold per arena.
constexpr int mmap_threshold = 16 * 1024 * 1024;
constexpr int trim_threshold = 32 * 1024 * 1024;

void keep_request_buffers()
{
    mallopt(M_MMAP_THRESHOLD, mmap_threshold);
    mallopt(M_TRIM_THRESHOLD, trim_threshold);
}

} // namespace

int main(int argc, char** argv)
{
    keep_request_buffers();
    return velmora::server_main(argc, argv);
}
