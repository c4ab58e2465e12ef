#pragma once

#include <QtGui/QImageReader>

// Qt's image readers refuse a picture whose pixels would take more memory than one limit that holds
// for the whole process (QImageReader::setAllocationLimit; 128 MiB unless set). Writing it is not
// thread-safe, and a value changed at run time would make every later decode depend on what ran
// before. So it is set once, by main() before any other thread starts, and never changed again. The
// decoders of pictures from outside check their own pixel and byte caps from the picture's header
// before decoding; this limit only has to let the largest of those caps through.
// Header-only: the callers (the program's and the test programs' main) link QtGui.
namespace ImageDecoderLimit {

// The largest cap of any decoder: the backdrop import's 1 GiB.
inline constexpr int processLimitMiB = 1024;
inline constexpr qint64 processLimitBytes = qint64(processLimitMiB) << 20;

// Sets the process-wide limit. Call once, from main, before any thread starts.
inline void install() { QImageReader::setAllocationLimit(processLimitMiB); }

}  // namespace ImageDecoderLimit
