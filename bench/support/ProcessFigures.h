#pragma once

namespace Bench {

// The processor seconds of the whole process (user and system, every thread).
double processCpuSeconds();
// The processor milliseconds of the calling thread: on a busy machine the wall clock also counts
// the time other programs had the processor.
double threadMilliseconds();
// The resident memory of the process in bytes.
double residentBytes();

// The processor seconds another process of this user spent so far (user and system, every thread,
// ended ones too), in steps of the kernel's clock tick (10 ms); a negative number when it cannot be
// read.
double processCpuSeconds(long long processId);
// The resident memory of another process of this user in bytes; a negative number when it cannot be
// read.
double residentBytes(long long processId);

}  // namespace Bench
