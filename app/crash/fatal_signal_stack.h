// The crashing thread's frames, collected inside the signal handler without backtrace(): glibc
// does not promise that backtrace() is async-signal-safe, and its unwinder may wait for the
// dynamic loader's lock, which another thread may hold (inside dlopen) when the crash happens.
//
// Contract
// - The first frame is the interrupted instruction (the PC of the signal's context). The others
//   are the return addresses along the chain of frame records that the frame pointer starts
//   (our code is built with -fno-omit-frame-pointer).
// - The walk stays inside the readable mapping that holds the interrupted stack pointer (the
//   thread's stack, or the alternate stack it was running on), found in /proc/self/maps with
//   open(2) and read(2). It stops at the first implausible record: misaligned, outside those
//   bounds, or not above the one before. Frames of code built without frame pointers (glibc,
//   Qt) usually end the walk there.
// - Only system calls and plain loads: no lock, no allocation, no loader.
#pragma once

#include <cstdint>

namespace qm::crash {

// Writes at most capacity frames, the crashing one first; returns how many.
int interruptedFrames(const void* signalContext, std::uintptr_t* frames, int capacity);

}  // namespace qm::crash
