// Edge coverage for AFL++ from GCC's own instrumentation. Debian's AFL++ GCC plugin refuses to
// load into this GCC (it was built against another patch release), so the code is compiled with
// -fsanitize-coverage=trace-pc instead and every block reports here; the hash of the block and
// the one before it lands in AFL++'s shared map, as its classic instrumentation does.
// This file itself is compiled without that flag.
#include <cstdint>

extern "C" {
extern std::uint8_t* __afl_area_ptr;  // AFL++ runtime: the shared coverage map (64 KiB here)
}

namespace {
thread_local std::uintptr_t t_previous = 0;
}

extern "C" void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uintptr_t current = (pc ^ (pc >> 16)) & 0xFFFF;
    ++__afl_area_ptr[current ^ t_previous];
    t_previous = current >> 1;
}
