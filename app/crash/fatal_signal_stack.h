// The crashing thread's frames, collected inside the signal handler without backtrace(): glibc
// does not promise that backtrace() is async-signal-safe, and its unwinder may wait for the
// dynamic loader's lock, which another thread may hold (inside dlopen) when the crash happens.
//
// Contract
// - The first frame is the interrupted instruction (the PC of the signal's context). The others
//   are return addresses, the caller's before the caller's caller.
// - The frames come from libunwind's local unwinder, started at the signal's context and led by
//   the unwind tables (.eh_frame_hdr) of the loaded images, so it walks through code built
//   without frame pointers (glibc, Qt) down to main and beyond.
// - prepareInterruptedFrames() does, outside the handler, everything that is not
//   async-signal-safe: it loads libunwind (once), turns its caching off and records where each
//   loaded image's unwind table lies (crash/unwind_table_records.h: a handler on another thread
//   never reads a record half rewritten). The handler looks the tables up in that record and
//   never calls the dynamic loader (no dl_iterate_phdr, so no wait for the loader's locks). Images
//   loaded since the last call are not in the record: the unwinder gets through their frames
//   only where they keep frame pointers.
// - interruptedFrames() is async-signal-safe: libunwind's local unwinding (unw_init_local2,
//   unw_step, unw_get_reg) takes no lock, allocates from its own preallocated pools and reads
//   memory and registers only; with caching off it touches no cache and no thread-local storage.
// - Without libunwind (not installed, or not prepared yet), or when it finds no caller of the
//   interrupted frame, the frames come from the chain of frame records that the frame pointer
//   starts (our code is built with -fno-omit-frame-pointer for this). That walk stays inside
//   the readable mapping that holds the interrupted stack pointer (the thread's stack, or the
//   alternate stack it was running on), found in /proc/self/maps with open(2) and read(2), and
//   stops at the first implausible record: misaligned, outside those bounds, or not above the
//   one before. Frames of code built without frame pointers usually end it there.
#pragma once

#include <cstdint>

namespace qm::crash {

// Loads the unwinder on the first call and records the unwind tables of the images loaded now;
// cheap when no image was loaded or unloaded since the last call. Not async-signal-safe: call
// it at start-up and again whenever the report is prepared. The handler needs no call first.
void prepareInterruptedFrames();

// Writes at most capacity frames, the crashing one first; returns how many.
int interruptedFrames(const void* signalContext, std::uintptr_t* frames, int capacity);

}  // namespace qm::crash
