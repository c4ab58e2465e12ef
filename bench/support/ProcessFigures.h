#pragma once

namespace Bench {

// The processor seconds of the whole process (user and system, every thread).
double processCpuSeconds();
// The processor milliseconds of the calling thread: on a busy machine the wall clock also counts
// the time other programs had the processor.
double threadMilliseconds();
// The resident memory of the process in bytes.
double residentBytes();

}  // namespace Bench
